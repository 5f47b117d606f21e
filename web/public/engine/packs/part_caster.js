// Swivel caster: a grey rubber-tyred wheel on its axle bolt, held in a pressed-steel fork that
// turns on a ball bearing under the square top plate, with its four mounting holes.
window.twhqPack('part_caster', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const zinc = mat('#c3c9cf', 0.3, 0.55);
  const rubber = mat('#2e3136', 0.8);
  const hubMat = mat('#e0e2e4', 0.45);
  const dark = mat('#1b1d20', 0.6);

  const wheelR = 2.65;
  const wheelW = 1.4;
  const facing = (geometry) => geometry.rotateZ(Math.PI / 2); // axles along x

  // Wheel: a lathed tyre with rounded shoulders on a light hub with a recessed centre.
  const tyre = [];
  for (let i = 0; i <= 12; i++) {
    const a = -Math.PI / 2 + (i / 12) * Math.PI;
    tyre.push(new THREE.Vector2(wheelR - 0.4 + Math.cos(a) * 0.4, (Math.sin(a) * wheelW) / 2));
  }
  tyre.unshift(new THREE.Vector2(wheelR - 0.55, -wheelW / 2 + 0.05));
  tyre.push(new THREE.Vector2(wheelR - 0.55, wheelW / 2 - 0.05));
  const hub = [
    [0.35, -0.62],
    [wheelR - 0.5, -0.55],
    [wheelR - 0.5, 0.55],
    [0.35, 0.62],
  ].map(([r, h]) => new THREE.Vector2(r, h));
  part(
    'wheel',
    mesh(new THREE.LatheGeometry(tyre, 48).rotateZ(Math.PI / 2), rubber, 0, wheelR, 0),
    mesh(new THREE.LatheGeometry(hub, 40).rotateZ(Math.PI / 2), hubMat, 0, wheelR, 0),
    mesh(facing(new THREE.CylinderGeometry(0.9, 0.9, 1.3, 32)), mat('#cfd2d5', 0.5), 0, wheelR, 0),
  );
  // Axle: the bolt through both fork legs with its head and nut.
  part(
    'axle',
    mesh(facing(new THREE.CylinderGeometry(0.2, 0.2, 2.3, 16)), zinc, 0, wheelR, 0),
    mesh(facing(new THREE.CylinderGeometry(0.38, 0.38, 0.22, 6)), zinc, -1.12, wheelR, 0),
    mesh(facing(new THREE.CylinderGeometry(0.36, 0.36, 0.26, 6)), zinc, 1.14, wheelR, 0),
  );

  // Fork: the crown plate over the wheel and two legs down to the axle, with a rounded foot.
  const legTop = wheelR * 2 + 0.45;
  const fork = part('fork', box(2.1, 0.14, 2.0, zinc, 0, legTop, -0.2));
  for (const x of [-0.95, 0.95]) {
    const leg = new THREE.Shape();
    leg.moveTo(-0.6, legTop);
    leg.lineTo(0.45, legTop);
    leg.lineTo(0.55, wheelR);
    leg.absarc(0, wheelR, 0.55, 0, Math.PI, true);
    leg.lineTo(-0.85, legTop - 0.6);
    leg.closePath();
    const g = new THREE.ExtrudeGeometry(leg, { depth: 0.12, bevelEnabled: true, bevelSize: 0.02, bevelThickness: 0.02, bevelSegments: 1, curveSegments: 16 }).rotateY(Math.PI / 2);
    fork.add(mesh(g, zinc, x - 0.06, 0, 0.0));
  }
  fork.add(cyl(0.35, 0.35, 0.2, zinc, 0, legTop + 0.15, 0, 20));

  // Bearing: the raceway between fork and plate with its ring of balls, and the kingpin rivet.
  const by = legTop + 0.36;
  const bearing = part(
    'bearing',
    mesh(new THREE.TorusGeometry(1.05, 0.08, 8, 40).rotateX(Math.PI / 2), zinc, 0, by - 0.07, 0),
    cyl(0.3, 0.3, 0.6, mat('#9aa1a8', 0.35, 0.55), 0, by, 0, 20),
    cyl(0.45, 0.4, 0.1, mat('#9aa1a8', 0.35, 0.55), 0, by + 0.3, 0, 20),
  );
  for (let i = 0; i < 16; i++) {
    const a = (i / 16) * Math.PI * 2;
    bearing.add(mesh(new THREE.SphereGeometry(0.1, 10, 8), mat('#e8ebee', 0.15, 0.7), Math.cos(a) * 1.05, by + 0.03, Math.sin(a) * 1.05));
  }

  // Swivel plate: the square top plate with rounded corners and a pressed raceway ring; its holes
  // are cut through it.
  const S = 2.6;
  const plateY = by + 0.14;
  const plate = new THREE.Shape();
  const c = 0.35;
  plate.moveTo(-S + c, -S);
  plate.lineTo(S - c, -S);
  plate.quadraticCurveTo(S, -S, S, -S + c);
  plate.lineTo(S, S - c);
  plate.quadraticCurveTo(S, S, S - c, S);
  plate.lineTo(-S + c, S);
  plate.quadraticCurveTo(-S, S, -S, S - c);
  plate.lineTo(-S, -S + c);
  plate.quadraticCurveTo(-S, -S, -S + c, -S);
  const holeAt = [[1, 1], [1, -1], [-1, 1], [-1, -1]].map(([x, z]) => [x * (S - 0.55), z * (S - 0.55)]);
  for (const [x, z] of holeAt) {
    const h = new THREE.Path();
    h.absarc(x, z, 0.28, 0, Math.PI * 2, true);
    plate.holes.push(h);
  }
  part(
    'swivel_plate',
    mesh(new THREE.ExtrudeGeometry(plate, { depth: 0.16, bevelEnabled: false, curveSegments: 16 }).rotateX(Math.PI / 2), zinc, 0, plateY + 0.16, 0),
    mesh(new THREE.TorusGeometry(1.05, 0.1, 8, 40).rotateX(Math.PI / 2), zinc, 0, plateY + 0.16, 0),
  );
  // Mounting holes: the dark bore of each hole through the plate, with a chamfer ring on top.
  const holes = part('mounting_holes');
  for (const [x, z] of holeAt) {
    holes.add(mesh(new THREE.CylinderGeometry(0.28, 0.28, 0.17, 20, 1, true), mat('#22252a', 0.7, 0.2, { side: THREE.DoubleSide }), x, plateY + 0.08, z));
    holes.add(mesh(new THREE.RingGeometry(0.28, 0.38, 24).rotateX(-Math.PI / 2), mat('#8d949b', 0.3, 0.55), x, plateY + 0.162, z));
  }

  kit.merge(root);

  return kit.center(root);
});
