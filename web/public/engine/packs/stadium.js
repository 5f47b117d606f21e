// Cricket stadium: the oval field with its mowing stripes and the rope boundary, the clay pitch
// in the middle, tiered stands in coloured blocks around it under a white roof, four
// floodlight towers and the big scoreboard at one end.
window.twhqPack('stadium', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const Z = 0.82; // the oval is narrower across than along
  const oval = (geometry) => geometry.scale(1, 1, Z);
  const flat = (geometry) => geometry.rotateX(-Math.PI / 2);

  // Field: stripes of two greens cut to the oval.
  const fieldR = 4.2;
  const field = part('field', mesh(oval(flat(new THREE.CircleGeometry(fieldR, 64))), mat('#3f8a3a', 0.9), 0, 0, 0));
  for (let i = -4; i <= 4; i += 2) {
    const x0 = i * 0.45;
    const half = Math.sqrt(Math.max(0, fieldR * fieldR - x0 * x0)) * Z;
    field.add(box(0.45, 0.004, 2 * half * 0.98, mat('#4a9a42', 0.9), x0, 0.003, 0));
  }
  // Boundary: a rope ring with advertising boards just outside it.
  const boundary = part('boundary', mesh(oval(new THREE.TorusGeometry(3.9, 0.03, 6, 96).rotateX(Math.PI / 2)), mat('#f1f1ec', 0.6), 0, 0.03, 0));
  const boards = ['#1e5fb4', '#e2b21d', '#d8452f', '#f2f2f2'];
  for (let i = 0; i < 36; i++) {
    const a = (i / 36) * Math.PI * 2;
    const b = box(0.62, 0.14, 0.03, mat(boards[i % 4], 0.5, 0, { emissive: boards[i % 4], emissiveIntensity: 0.15 }), Math.cos(a) * 4.12, 0.07, Math.sin(a) * 4.12 * Z);
    b.rotation.y = -Math.atan2(Math.sin(a) * Z, Math.cos(a)) + Math.PI / 2;
    boundary.add(b);
  }
  // Pitch: the rolled strip with the creases.
  const pitch = part('pitch', box(0.34, 0.02, 2.0, mat('#cdb27a', 0.9), 0, 0.01, 0));
  for (const z of [-0.8, 0.8]) pitch.add(box(0.4, 0.005, 0.015, mat('#ffffff', 0.6), 0, 0.022, z));
  for (const z of [-0.86, 0.86]) for (const x of [-0.03, 0, 0.03]) pitch.add(cyl(0.006, 0.006, 0.08, mat('#f3e8c8', 0.5), x, 0.06, z, 6));

  // Stands: a lathed terrace in sectors, each block with its own seat colour; the risers of the
  // tiers are darker so the rows of seats read as steps.
  const inner = 4.3;
  const outer = 6.1;
  const tiers = 9;
  const tierH = (t) => 0.2 + ((1.8 - 0.2) * t) / tiers;
  const tierR = (t) => inner + ((outer - inner) * t) / tiers;
  const stands = part('stands');
  const seats = ['#2f6fb8', '#9aa6b4', '#c7463b', '#9aa6b4', '#e0b12e', '#9aa6b4'];
  const riser = mat('#3b4048', 0.8, 0, { side: THREE.DoubleSide });
  const sectors = 24;
  const ring = (points, start, material) =>
    mesh(oval(new THREE.LatheGeometry(points.map(([r, h]) => new THREE.Vector2(r, h)), 3, start, (Math.PI * 2) / sectors - 0.012)), material);
  for (let sector = 0; sector < sectors; sector++) {
    const start = (sector / sectors) * Math.PI * 2;
    // The far end (toward -z) is left open for the scoreboard.
    if (Math.cos(start + Math.PI / sectors) < -0.88) continue;
    const seat = mat(seats[sector % seats.length], 0.7, 0, { side: THREE.DoubleSide });
    stands.add(ring([[inner, 0], [inner, 0.2]], start, riser));
    for (let t = 0; t < tiers; t++) {
      stands.add(ring([[tierR(t), tierH(t)], [tierR(t), tierH(t + 1)]], start, riser));
      stands.add(ring([[tierR(t), tierH(t + 1)], [tierR(t + 1), tierH(t + 1)]], start, seat));
    }
  }
  const wall = mat('#8f96a0', 0.6, 0, { side: THREE.DoubleSide });
  stands.add(mesh(oval(new THREE.CylinderGeometry(outer + 0.1, outer + 0.1, 2.0, 96, 1, true)), wall, 0, 1.0, 0));
  stands.add(mesh(oval(new THREE.CylinderGeometry(outer + 0.1, outer, 0.02, 96, 1, true)), wall, 0, 2.0, 0));
  for (const y of [0.55, 1.35]) stands.add(mesh(oval(new THREE.CylinderGeometry(outer + 0.13, outer + 0.13, 0.16, 96, 1, true)), mat('#2b3a55', 0.5), 0, y, 0));

  // Roof: a thin white canopy ring over the upper tiers on slim columns.
  const roofShape = new THREE.Shape();
  roofShape.absarc(0, 0, outer + 0.15, 0, Math.PI * 2, false);
  const roofHole = new THREE.Path();
  roofHole.absarc(0, 0, 5.45, 0, Math.PI * 2, true);
  roofShape.holes.push(roofHole);
  const roof = part('roof', mesh(oval(flat(new THREE.ShapeGeometry(roofShape, 64))), mat('#f4f5f7', 0.4, 0, { side: THREE.DoubleSide }), 0, 2.55, 0));
  roof.add(mesh(oval(new THREE.CylinderGeometry(5.45, 5.45, 0.1, 96, 1, true)), mat('#dfe3e8', 0.4, 0, { side: THREE.DoubleSide }), 0, 2.5, 0));
  for (let i = 0; i < 20; i++) {
    const a = (i / 20) * Math.PI * 2;
    roof.add(cyl(0.035, 0.035, 0.6, mat('#b9bec5', 0.4, 0.4), Math.cos(a) * (outer + 0.05), 2.25, Math.sin(a) * (outer + 0.05) * Z, 6));
  }

  // Floodlights: four lattice-like masts outside the stands, their lamp banks facing the field.
  const floodlights = part('floodlights');
  const mastMat = mat('#9aa0a8', 0.4, 0.5);
  const lampMat = mat('#fff6d8', 0.3, 0, { emissive: '#fff1c0', emissiveIntensity: 1.2 });
  for (const a of [Math.PI / 4, (3 * Math.PI) / 4, (5 * Math.PI) / 4, (7 * Math.PI) / 4]) {
    const x = Math.cos(a) * 6.9;
    const z = Math.sin(a) * 6.9 * Z;
    const yaw = Math.atan2(-x, -z);
    floodlights.add(cyl(0.07, 0.14, 5.2, mastMat, x, 2.6, z, 8));
    const head = box(1.3, 0.8, 0.1, mat('#3a3d42', 0.5, 0.3), x, 5.35, z);
    head.rotation.set(0, yaw, 0);
    head.rotateX(0.45);
    floodlights.add(head);
    for (let r = 0; r < 3; r++)
      for (let c = 0; c < 4; c++) {
        const lamp = box(0.25, 0.2, 0.04, lampMat, 0, 0, 0);
        lamp.position.set(-0.45 + c * 0.3, -0.25 + r * 0.25, 0.06).applyEuler(head.rotation).add(head.position);
        lamp.rotation.copy(head.rotation);
        floodlights.add(lamp);
      }
  }

  // Scoreboard: a big screen on legs in the gap at the far end, facing the field.
  const sbZ = -(outer * Z + 0.2);
  part(
    'scoreboard',
    box(3.0, 1.5, 0.2, mat('#2a2d33', 0.5), 0, 2.3, sbZ),
    box(2.8, 1.3, 0.02, mat('#0c1018', 0.3, 0, { emissive: '#0a1a33', emissiveIntensity: 0.8 }), 0, 2.3, sbZ + 0.11),
    box(1.2, 0.28, 0.02, mat('#ffd34d', 0.4, 0, { emissive: '#ffc21a', emissiveIntensity: 0.9 }), -0.6, 2.65, sbZ + 0.125),
    box(0.9, 0.28, 0.02, mat('#6ce0ff', 0.4, 0, { emissive: '#3cc8ff', emissiveIntensity: 0.9 }), 0.75, 2.65, sbZ + 0.125),
    box(2.2, 0.16, 0.02, mat('#f0f0f0', 0.4, 0, { emissive: '#ffffff', emissiveIntensity: 0.6 }), 0, 2.2, sbZ + 0.125),
    box(1.6, 0.16, 0.02, mat('#f0f0f0', 0.4, 0, { emissive: '#ffffff', emissiveIntensity: 0.6 }), -0.3, 1.95, sbZ + 0.125),
    box(0.2, 1.6, 0.2, mat('#6b7078', 0.5, 0.3), -1.2, 0.8, sbZ),
    box(0.2, 1.6, 0.2, mat('#6b7078', 0.5, 0.3), 1.2, 0.8, sbZ),
  );

  kit.merge(root);

  return kit.center(root);
});
