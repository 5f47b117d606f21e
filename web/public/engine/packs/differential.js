// Open differential of a rear axle, its housing see-through: the drive pinion turns the ring
// gear and the case; the spider gears on the cross pin share the drive between the side gears.
window.twhqPack('differential', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = (color, roughness = 0.4, metalness = 0.45, extra = {}) =>
    new THREE.MeshStandardMaterial({ color, roughness, metalness, ...extra });
  const part = kit.parts(root);
  const { add } = kit;
  // A bevel gear: a cone frustum along +y, ridged into `teeth` teeth; its narrow end at the top.
  const bevel = (rBig, rSmall, height, teeth) => {
    const g = new THREE.CylinderGeometry(rSmall, rBig, height, teeth * 2, 1);
    const p = g.attributes.position;
    for (let i = 0; i < p.count; i++) {
      const x = p.getX(i);
      const z = p.getZ(i);
      const r = Math.hypot(x, z);
      if (r < 1e-6) continue;
      const step = Math.round((Math.atan2(z, x) / (Math.PI * 2)) * teeth * 2);
      if (step % 2 !== 0) {
        p.setX(i, x * 0.86);
        p.setZ(i, z * 0.86);
      }
    }
    g.computeVertexNormals();
    return g;
  };
  // Turns a mesh so its +y points along `dir`.
  const point = (mesh, dir) => mesh.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), new THREE.Vector3(...dir).normalize());
  const steel = mat('#bfc5cc', 0.3, 0.6);
  const gearSteel = mat('#d5a94a', 0.35, 0.6);
  const caseMaterial = mat('#8fa0b2', 0.4, 0.5);

  // Axles run along z; the drive comes in along x.
  const housing = part('housing');
  const see = mat('#6d7f93', 0.45, 0.3, { transparent: true, opacity: 0.18, depthWrite: false });
  add(housing, new THREE.SphereGeometry(1.2, 28, 18), see);
  for (const side of [-1, 1]) {
    add(housing, new THREE.CylinderGeometry(0.2, 0.34, 0.6, 18, 1, true), mat('#6d7f93', 0.45, 0.3, { transparent: true, opacity: 0.35, depthWrite: false, side: THREE.DoubleSide }), [0, 0, side * 1.4], [(side * Math.PI) / 2, 0, 0]);
  }
  add(housing, new THREE.CylinderGeometry(0.32, 0.45, 0.6, 18, 1, true), mat('#6d7f93', 0.45, 0.3, { transparent: true, opacity: 0.3, depthWrite: false, side: THREE.DoubleSide }), [1.35, 0, 0.13], [0, 0, Math.PI / 2]);

  // Ring gear: bolted to the case, teeth cut on its face towards the pinion.
  const ring = part('ring_gear');
  const ringShape = new THREE.Shape();
  ringShape.absarc(0, 0, 0.95, 0, Math.PI * 2, false);
  const hole = new THREE.Path();
  hole.absarc(0, 0, 0.55, 0, Math.PI * 2, true);
  ringShape.holes.push(hole);
  const ringBody = new THREE.ExtrudeGeometry(ringShape, { depth: 0.16, bevelEnabled: false, curveSegments: 36 });
  add(ring, ringBody, gearSteel, [0, 0, -0.36]);
  const teeth = 36;
  for (let k = 0; k < teeth; k++) {
    const a = (k / teeth) * Math.PI * 2;
    add(ring, new THREE.BoxGeometry(0.36, 0.07, 0.1), gearSteel, [Math.cos(a) * 0.76, Math.sin(a) * 0.76, -0.16], [0, 0, a]);
  }

  const pinion = part('drive_pinion');
  // It sits on the ring's toothed face, its narrow end towards the middle.
  const pinionZ = 0.13;
  point(add(pinion, bevel(0.26, 0.12, 0.36, 11), mat('#e0b85c', 0.35, 0.6), [0.78, 0, pinionZ]), [-1, 0, 0]);
  const drive = part('drive_shaft');
  add(drive, new THREE.CylinderGeometry(0.09, 0.09, 1.1, 14), steel, [1.45, 0, pinionZ], [0, 0, Math.PI / 2]);
  add(drive, new THREE.CylinderGeometry(0.3, 0.3, 0.08, 24), mat('#5e6670', 0.4, 0.5), [2.0, 0, pinionZ], [0, 0, Math.PI / 2]);

  // The case carries the cross pin; the spider gears ride on the pin and mesh with both side gears.
  const carrier = part('differential_case');
  add(carrier, new THREE.CylinderGeometry(0.55, 0.55, 0.9, 24, 1, true), mat('#8fa0b2', 0.4, 0.5, { transparent: true, opacity: 0.35, depthWrite: false, side: THREE.DoubleSide }), [0, 0, 0.15], [Math.PI / 2, 0, 0]);
  for (const side of [-1, 1]) add(carrier, new THREE.CylinderGeometry(0.22, 0.32, 0.3, 20), caseMaterial, [0, 0, side * 0.7], [side * Math.PI / 2, 0, 0]);
  const pin = part('cross_pin');
  add(pin, new THREE.CylinderGeometry(0.055, 0.055, 1.12, 10), steel);
  const spiders = part('spider_gears');
  for (const side of [-1, 1]) {
    const m = add(spiders, bevel(0.2, 0.09, 0.16, 10), mat('#7fbf6a', 0.35, 0.5), [0, side * 0.32, 0]);
    point(m, [0, -side, 0]);
  }
  const sides = part('side_gears');
  for (const side of [-1, 1]) {
    const m = add(sides, bevel(0.26, 0.12, 0.16, 14), mat('#5fa0d8', 0.35, 0.5), [0, 0, side * 0.32]);
    point(m, [0, 0, -side]);
  }
  const axle = (name, side) => {
    const group = part(name);
    add(group, new THREE.CylinderGeometry(0.08, 0.08, 1.45, 12), steel, [0, 0, side * 1.07], [Math.PI / 2, 0, 0]);
    add(group, new THREE.CylinderGeometry(0.34, 0.34, 0.08, 24), mat('#59616b', 0.45, 0.5), [0, 0, side * 1.8], [Math.PI / 2, 0, 0]);
    for (let k = 0; k < 5; k++) {
      const a = (k / 5) * Math.PI * 2;
      add(group, new THREE.CylinderGeometry(0.03, 0.03, 0.14, 6), steel, [Math.cos(a) * 0.24, Math.sin(a) * 0.24, side * 1.85], [Math.PI / 2, 0, 0]);
    }
  };
  // Seen from the driver's seat facing +x, the right wheel is on +z.
  axle('left_axle', -1);
  axle('right_axle', 1);

  const bearings = part('carrier_bearings');
  for (const side of [-1, 1]) add(bearings, new THREE.TorusGeometry(0.26, 0.07, 8, 20), mat('#9aa1a8', 0.3, 0.6), [0, 0, side * 0.9]);
  return root;
});
