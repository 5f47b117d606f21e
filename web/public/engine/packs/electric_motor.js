// Brushed DC motor with the front of its housing cut away: permanent-magnet stator, wound
// armature, commutator and brushes on a shaft, along the x axis.
window.twhqPack('electric_motor', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = (color, roughness = 0.45, metalness = 0.3, extra = {}) =>
    new THREE.MeshStandardMaterial({ color, roughness, metalness, ...extra });
  const part = kit.parts(root);
  const { add } = kit;
  const X = [0, 0, Math.PI / 2];
  // An extruded outline laid along x, from x0 to x0 + length.
  const alongX = (shape, length) => {
    const g = new THREE.ExtrudeGeometry(shape, { depth: length, bevelEnabled: false, curveSegments: 16 });
    g.rotateY(Math.PI / 2);
    return g;
  };
  // A ring sector in the y-z plane (angles measured from +y towards +z).
  const sector = (rIn, rOut, a0, a1) => {
    const shape = new THREE.Shape();
    const steps = 16;
    const p = (r, a) => [Math.sin(a) * r, Math.cos(a) * r];
    shape.moveTo(...p(rOut, a0));
    for (let i = 1; i <= steps; i++) shape.lineTo(...p(rOut, a0 + ((a1 - a0) * i) / steps));
    for (let i = steps; i >= 0; i--) shape.lineTo(...p(rIn, a0 + ((a1 - a0) * i) / steps));
    return shape;
  };
  const twoSided = { side: THREE.DoubleSide };
  const steel = mat('#b9c0c8', 0.3, 0.6);
  const copper = mat('#c7702e', 0.35, 0.6);
  const dark = mat('#2f3338', 0.6, 0.3);

  // Housing: a can open on the +z side so the inside shows.
  const housing = part('housing');
  const can = add(housing, new THREE.CylinderGeometry(0.95, 0.95, 2.1, 40, 1, true, Math.PI / 2 + 0.35, Math.PI + 0.7), mat('#4a6d8c', 0.4, 0.4, twoSided), [0, 0, 0], X);
  can.rotation.x = 0;
  add(housing, new THREE.CylinderGeometry(0.96, 0.96, 0.08, 40), mat('#3b5873', 0.4, 0.4), [-1.05, 0, 0], X);

  const feet = part('mounting_feet');
  for (const x of [-0.7, 0.7]) {
    add(feet, new THREE.BoxGeometry(0.3, 0.3, 1.5), mat('#3b5873', 0.45, 0.4), [x, -0.95, 0]);
    add(feet, new THREE.BoxGeometry(0.5, 0.06, 1.9), dark, [x, -1.12, 0]);
  }

  // Two curved magnets, north above and south below.
  const magnets = part('stator_magnets');
  add(magnets, alongX(sector(0.7, 0.9, -1.0, 1.0), 1.6), mat('#d64541', 0.4, 0.1), [-0.8, 0, 0]);
  add(magnets, alongX(sector(0.7, 0.9, Math.PI - 1.0, Math.PI + 1.0), 1.6), mat('#3d7bd9', 0.4, 0.1), [-0.8, 0, 0]);

  // Armature: a slotted iron stack, coils sitting in its slots.
  const core = part('armature_core');
  const slots = 8;
  const outline = new THREE.Shape();
  for (let i = 0; i < slots; i++) {
    const a = (i / slots) * Math.PI * 2;
    const w = (Math.PI * 2) / slots;
    const p = (r, t) => [Math.sin(t) * r, Math.cos(t) * r];
    const pts = [p(0.3, a - 0.1 * w), p(0.3, a + 0.1 * w), p(0.62, a + 0.12 * w), p(0.64, a + 0.4 * w), p(0.64, a + 0.6 * w), p(0.62, a + 0.88 * w), p(0.3, a + 0.9 * w)];
    pts.forEach((pt, j) => (i === 0 && j === 0 ? outline.moveTo(...pt) : outline.lineTo(...pt)));
  }
  add(core, alongX(outline, 1.3), mat('#8d959e', 0.35, 0.6), [-0.65, 0, 0]);
  const windings = part('windings');
  for (let i = 0; i < slots; i++) {
    const a = (i / slots) * Math.PI * 2;
    add(windings, new THREE.BoxGeometry(1.36, 0.26, 0.11), copper, [0, Math.cos(a) * 0.45, Math.sin(a) * 0.45], [a, 0, 0]);
  }
  for (const x of [-0.72, 0.72]) add(windings, new THREE.TorusGeometry(0.45, 0.08, 8, 24), copper, [x, 0, 0], [0, Math.PI / 2, 0]);

  const shaft = part('shaft');
  add(shaft, new THREE.CylinderGeometry(0.08, 0.08, 3.6, 14), steel, [0.1, 0, 0], X);
  add(shaft, new THREE.BoxGeometry(0.3, 0.04, 0.05), dark, [1.7, 0.08, 0]);

  // Commutator: copper bars split by insulation, the brushes pressing on it from above and below.
  const commutator = part('commutator');
  add(commutator, new THREE.CylinderGeometry(0.2, 0.2, 0.34, 16), mat('#2d2a26', 0.7, 0), [1.02, 0, 0], X);
  for (let i = 0; i < slots; i++) {
    const a = ((i + 0.5) / slots) * Math.PI * 2;
    add(commutator, new THREE.BoxGeometry(0.34, 0.05, 0.12), copper, [1.02, Math.cos(a) * 0.2, Math.sin(a) * 0.2], [a, 0, 0]);
  }
  const brushes = part('brushes');
  for (const side of [-1, 1]) {
    add(brushes, new THREE.BoxGeometry(0.16, 0.2, 0.14), mat('#222222', 0.9, 0), [1.02, side * 0.33, 0]);
    add(brushes, new THREE.BoxGeometry(0.22, 0.18, 0.2), mat('#b08d57', 0.4, 0.5), [1.02, side * 0.5, 0]);
    add(brushes, new THREE.TorusGeometry(0.04, 0.012, 4, 10), steel, [1.02, side * 0.62, 0]);
  }

  const cap = part('end_cap');
  add(cap, new THREE.CylinderGeometry(0.96, 0.96, 0.1, 40), mat('#6f8aa3', 0.4, 0.3, { transparent: true, opacity: 0.35, depthWrite: false }), [1.3, 0, 0], X);

  const bearings = part('bearings');
  for (const x of [-1.12, 1.36]) {
    add(bearings, new THREE.TorusGeometry(0.14, 0.05, 8, 18), steel, [x, 0, 0], [0, Math.PI / 2, 0]);
  }

  const terminals = part('terminals');
  add(terminals, new THREE.BoxGeometry(0.45, 0.12, 0.5), dark, [0.5, 0.98, -0.3]);
  const red = mat('#d33', 0.5, 0.1);
  const black = mat('#222', 0.5, 0.1);
  [[0.4, red, 1], [0.6, black, -1]].forEach(([x, m, side]) => {
    add(terminals, new THREE.CylinderGeometry(0.05, 0.05, 0.16, 10), mat('#d4b15a', 0.3, 0.7), [x, 1.1, -0.3]);
    const wire = new THREE.CatmullRomCurve3([new THREE.Vector3(x, 1.02, -0.3), new THREE.Vector3(1.0, 0.9, -0.1), new THREE.Vector3(1.02, side * 0.6, 0)]);
    terminals.add(new THREE.Mesh(new THREE.TubeGeometry(wire, 12, 0.025, 6), m));
  });
  return root;
});
