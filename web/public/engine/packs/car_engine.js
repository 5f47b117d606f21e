// Inline four-cylinder petrol engine, the block and head see-through so the moving parts show.
window.twhqPack('car_engine', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = (color, roughness = 0.5, metalness = 0.2, extra = {}) =>
    new THREE.MeshStandardMaterial({ color, roughness, metalness, ...extra });
  const part = kit.parts(root);
  const { add } = kit;
  const link = (parent, a, b, radius, material, sides = 10) => {
    const from = new THREE.Vector3(...a);
    const to = new THREE.Vector3(...b);
    const mesh = add(parent, new THREE.CylinderGeometry(radius, radius, from.distanceTo(to), sides), material, from.clone().add(to).multiplyScalar(0.5).toArray());
    mesh.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), to.clone().sub(from).normalize());
    return mesh;
  };
  const X = [0, 0, Math.PI / 2];
  const see = (color, opacity) => mat(color, 0.4, 0.2, { transparent: true, opacity, depthWrite: false });
  const steel = mat('#b7bec6', 0.3, 0.6);
  const forged = mat('#8a9199', 0.4, 0.55);
  const alloy = mat('#d5d9de', 0.35, 0.4);
  const dark = mat('#2e3136', 0.6, 0.3);

  root.position.y = 0.15;
  const cylinders = [-0.9, -0.3, 0.3, 0.9];
  const up = [true, false, false, true]; // cylinders 1 and 4 at the top, 2 and 3 at the bottom
  const crankY = -0.85;
  const throwR = 0.2;
  const rodLength = 0.8;

  const block = part('engine_block');
  add(block, new THREE.BoxGeometry(2.5, 1.5, 1.0), see('#7f8c99', 0.22), [0, -0.3, 0]);
  for (const x of cylinders) add(block, new THREE.CylinderGeometry(0.27, 0.27, 1.0, 24, 1, true), see('#aab6c2', 0.3), [x, -0.05, 0]);
  add(block, new THREE.BoxGeometry(2.52, 0.04, 1.02), see('#5d6b78', 0.6), [0, 0.45, 0]);

  const head = part('cylinder_head');
  add(head, new THREE.BoxGeometry(2.5, 0.45, 1.0), see('#c2c9d0', 0.28), [0, 0.7, 0]);

  const cover = part('valve_cover');
  add(cover, new THREE.BoxGeometry(2.4, 0.22, 0.8), see('#c0392b', 0.55), [0, 1.04, 0]);
  add(cover, new THREE.CylinderGeometry(0.08, 0.08, 0.08, 14), dark, [-0.6, 1.19, 0.28]);

  const pan = part('oil_pan');
  add(pan, new THREE.BoxGeometry(2.3, 0.35, 0.9), mat('#3b4047', 0.55, 0.3), [0, -1.24, 0]);
  add(pan, new THREE.CylinderGeometry(0.05, 0.05, 0.06, 8), steel, [0.8, -1.43, 0]);

  const crank = part('crankshaft');
  const pistons = part('pistons');
  const rods = part('connecting_rods');
  add(crank, new THREE.CylinderGeometry(0.09, 0.09, 2.8, 14), steel, [0, crankY, 0], X);
  cylinders.forEach((x, i) => {
    const pinY = crankY + (up[i] ? throwR : -throwR);
    for (const dx of [-0.16, 0.16]) {
      add(crank, new THREE.BoxGeometry(0.07, 0.5, 0.3), forged, [x + dx, crankY + (up[i] ? 0.08 : -0.08), 0]);
      add(crank, new THREE.CylinderGeometry(0.22, 0.22, 0.07, 16, 1, false, 0, Math.PI), forged, [x + dx, crankY, 0], [0, 0, up[i] ? -Math.PI / 2 : Math.PI / 2]);
    }
    add(crank, new THREE.CylinderGeometry(0.08, 0.08, 0.3, 12), steel, [x, pinY, 0], X);
    const pistonY = pinY + rodLength;
    link(rods, [x, pinY, 0], [x, pistonY, 0], 0.045, forged, 8);
    add(rods, new THREE.TorusGeometry(0.1, 0.035, 6, 14), forged, [x, pinY, 0], [0, Math.PI / 2, 0]);
    add(pistons, new THREE.CylinderGeometry(0.25, 0.25, 0.34, 24), alloy, [x, pistonY + 0.08, 0]);
    for (const dy of [0.16, 0.2]) add(pistons, new THREE.TorusGeometry(0.252, 0.008, 4, 24), dark, [x, pistonY + dy, 0], [Math.PI / 2, 0, 0]);
  });

  // Two valves a cylinder (intake at the back, exhaust at the front), opened by the camshaft.
  const valves = part('valves');
  const cam = part('camshaft');
  for (const z of [-0.17, 0.17]) {
    add(cam, new THREE.CylinderGeometry(0.045, 0.045, 2.5, 10), steel, [0, 0.88, z], X);
    add(cam, new THREE.CylinderGeometry(0.12, 0.12, 0.05, 20), dark, [-1.35, 0.88, z], X);
  }
  cylinders.forEach((x) => {
    for (const z of [-0.17, 0.17]) {
      add(valves, new THREE.CylinderGeometry(0.02, 0.02, 0.42, 6), steel, [x, 0.63, z]);
      add(valves, new THREE.CylinderGeometry(0.1, 0.03, 0.04, 14), steel, [x, 0.43, z]);
      add(valves, new THREE.CylinderGeometry(0.05, 0.05, 0.12, 8, 1, true), mat('#d9a441', 0.4, 0.5), [x, 0.72, z]);
    }
    for (const z of [-0.17, 0.17]) add(cam, new THREE.CylinderGeometry(0.08, 0.08, 0.06, 3), forged, [x, 0.87, z], [0, 0, Math.PI / 2]);
  });

  const plugs = part('spark_plugs');
  cylinders.forEach((x) => {
    add(plugs, new THREE.CylinderGeometry(0.035, 0.035, 0.5, 8), mat('#f1efe8', 0.4), [x, 0.85, 0]);
    add(plugs, new THREE.CylinderGeometry(0.06, 0.06, 0.06, 6), steel, [x, 0.62, 0]);
    add(plugs, new THREE.CylinderGeometry(0.05, 0.05, 0.16, 8), mat('#222428', 0.7), [x, 1.16, 0]);
  });

  // Intake on the back (+z) side: a plenum with one runner a cylinder; exhaust on the front.
  const intake = part('intake_manifold');
  const black = mat('#2b2d31', 0.5, 0.2);
  add(intake, new THREE.CylinderGeometry(0.17, 0.17, 2.2, 16), black, [0, 0.35, 0.95], X);
  add(intake, new THREE.CylinderGeometry(0.14, 0.17, 0.3, 16), black, [-1.25, 0.35, 0.95], X);
  cylinders.forEach((x) => {
    const curve = new THREE.QuadraticBezierCurve3(new THREE.Vector3(x, 0.45, 0.95), new THREE.Vector3(x, 0.85, 0.95), new THREE.Vector3(x, 0.7, 0.5));
    intake.add(new THREE.Mesh(new THREE.TubeGeometry(curve, 10, 0.08, 8), black));
  });
  const exhaust = part('exhaust_manifold');
  const rusty = mat('#8d5a3b', 0.7, 0.4);
  cylinders.forEach((x) => {
    const curve = new THREE.CatmullRomCurve3([new THREE.Vector3(x, 0.65, -0.5), new THREE.Vector3(x, 0.6, -0.8), new THREE.Vector3(x * 0.4, 0.1, -0.9), new THREE.Vector3(0, -0.25, -0.9)]);
    exhaust.add(new THREE.Mesh(new THREE.TubeGeometry(curve, 14, 0.07, 8), rusty));
  });
  add(exhaust, new THREE.CylinderGeometry(0.1, 0.1, 0.55, 12), rusty, [0, -0.5, -0.9]);

  // Belt from the crank pulley up to the cam pulley at the front end.
  const belt = part('timing_belt');
  const beltMaterial = mat('#55514a', 0.8, 0.0);
  add(belt, new THREE.CylinderGeometry(0.15, 0.15, 0.08, 20), dark, [-1.35, crankY, 0], X);
  const top = 0.88;
  add(belt, new THREE.TorusGeometry(0.29, 0.025, 4, 20, Math.PI), beltMaterial, [-1.35, top, 0], [0, Math.PI / 2, 0]);
  add(belt, new THREE.TorusGeometry(0.17, 0.025, 4, 20, Math.PI), beltMaterial, [-1.35, crankY, 0], [0, Math.PI / 2, Math.PI]);
  for (const side of [-1, 1]) link(belt, [-1.35, crankY, side * 0.17], [-1.35, top, side * 0.29], 0.025, beltMaterial, 4);

  // Flywheel with its starter ring gear at the back end.
  const fly = part('flywheel');
  add(fly, new THREE.CylinderGeometry(0.55, 0.55, 0.09, 36), forged, [1.48, crankY + 0.05, 0], X);
  const teeth = 40;
  for (let k = 0; k < teeth; k++) {
    const a = (k / teeth) * Math.PI * 2;
    add(fly, new THREE.BoxGeometry(0.07, 0.07, 0.05), steel, [1.48, crankY + 0.05 + Math.cos(a) * 0.58, Math.sin(a) * 0.58], [a, 0, 0]);
  }
  return root;
});
