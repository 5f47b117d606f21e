// Airplane: a twin-engine passenger jet with swept wings and a conventional tail.
window.twhqPack('airplane', (THREE, tw, kit) => {
  const g = new THREE.Group();
  const mat = kit.materials(0.5, 0.1);
  const part = kit.parts(g);
  const { add } = kit;
  // A flat panel from a plan outline in the x–z plane, `t` thick.
  const panel = (points, t) => {
    const s = new THREE.Shape();
    points.forEach(([x, z], i) => (i ? s.lineTo(x, -z) : s.moveTo(x, -z)));
    const geo = new THREE.ExtrudeGeometry(s, { depth: t, bevelEnabled: true, bevelSize: t * 0.4, bevelThickness: t * 0.4, bevelSegments: 2 });
    geo.rotateX(-Math.PI / 2);
    geo.translate(0, -t / 2, 0);
    return geo;
  };

  const white = mat('#f2f3f5', 0.4, 0.1), blue = mat('#1f4f9c', 0.35, 0.2), grey = mat('#9aa1aa', 0.4, 0.35);
  const dark = mat('#2b2d31', 0.6, 0.2), glass = mat('#1a2633', 0.1, 0.3);
  const R = 0.3, L = 4.2;

  const body = part('fuselage');
  add(body, new THREE.CylinderGeometry(R, R, L, 24), white, 0, 0, 0, 0, 0, Math.PI / 2);
  add(body, new THREE.BoxGeometry(L * 0.95, 0.05, 0.02), blue, 0, -0.02, R - 0.004);
  add(body, new THREE.BoxGeometry(L * 0.95, 0.05, 0.02), blue, 0, -0.02, -R + 0.004);

  const nose = part('nose_cone');
  const n = add(nose, new THREE.SphereGeometry(R, 24, 14, 0, Math.PI * 2, 0, Math.PI / 2), white, L / 2, 0, 0, 0, 0, -Math.PI / 2);
  n.scale.set(1, 2.0, 1);

  const tail = part('tail_cone');
  add(tail, new THREE.CylinderGeometry(R, 0.06, 1.0, 24), white, -L / 2 - 0.5, 0.1, 0, 0, 0, Math.PI / 2 - 0.2);

  const cockpit = part('cockpit_windows');
  for (const z of [-0.12, 0.12]) add(cockpit, new THREE.BoxGeometry(0.16, 0.07, 0.13), glass, L / 2 + 0.2, 0.17, z, 0, 0, -0.6);

  const windows = part('cabin_windows');
  for (let i = 0; i < 20; i++)
    for (const z of [-R + 0.005, R - 0.005]) add(windows, new THREE.BoxGeometry(0.06, 0.07, 0.02), glass, -1.6 + i * 0.17, 0.08, z);

  const cabinDoor = part('door');
  add(cabinDoor, new THREE.BoxGeometry(0.16, 0.32, 0.02), mat('#d6d9de', 0.4, 0.1), L / 2 - 0.3, 0.0, R - 0.002);

  // Swept wing, root at the fuselage side, tip far out along z.
  const wing = (name, side) => {
    const w = part(name);
    const pts = [[0.55, 0.1], [-0.35, 0.1], [-1.1, 2.55], [-0.72, 2.55]].map(([x, z]) => [x, z * side]);
    const geo = panel(side > 0 ? pts : pts.slice().reverse(), 0.05);
    const m = add(w, geo, white, 0, -0.13, 0);
    m.rotation.x = side * 0.05;
    add(w, new THREE.BoxGeometry(0.3, 0.22, 0.02), blue, -0.95, -0.02, side * 2.56, 0, 0, 0.5);
  };
  wing('left_wing', 1);
  wing('right_wing', -1);

  const flaps = part('flaps');
  for (const s of [1, -1]) add(flaps, new THREE.BoxGeometry(0.14, 0.03, 1.0), grey, -0.45, -0.15, s * 0.85, 0, s * -0.35, 0);
  const ailerons = part('ailerons');
  for (const s of [1, -1]) add(ailerons, new THREE.BoxGeometry(0.12, 0.03, 0.6), grey, -0.98, -0.1, s * 2.0, 0, s * -0.35, 0);

  const engine = (name, side) => {
    const e = part(name);
    e.position.set(0.25, -0.42, side * 1.05);
    add(e, new THREE.CylinderGeometry(0.19, 0.17, 0.8, 20, 1, true), mat('#dfe2e6', 0.4, 0.2, { side: THREE.DoubleSide }), 0, 0, 0, 0, 0, Math.PI / 2);
    add(e, new THREE.CylinderGeometry(0.16, 0.16, 0.05, 20), dark, 0.3, 0, 0, 0, 0, Math.PI / 2);
    add(e, new THREE.ConeGeometry(0.06, 0.12, 12), grey, 0.34, 0, 0, 0, 0, -Math.PI / 2);
    add(e, new THREE.BoxGeometry(0.5, 0.18, 0.05), white, -0.05, 0.22, 0);
  };
  engine('left_engine', 1);
  engine('right_engine', -1);

  const fin = part('vertical_stabilizer');
  const finShape = new THREE.Shape();
  finShape.moveTo(-1.55, 0.2); finShape.lineTo(-2.45, 1.15); finShape.lineTo(-2.75, 1.15); finShape.lineTo(-2.65, 0.2); finShape.lineTo(-1.55, 0.2);
  const fg = new THREE.ExtrudeGeometry(finShape, { depth: 0.04, bevelEnabled: true, bevelSize: 0.015, bevelThickness: 0.015, bevelSegments: 2 });
  fg.translate(0, 0, -0.02);
  add(fin, fg, blue);

  const rudder = part('rudder');
  add(rudder, new THREE.BoxGeometry(0.14, 0.8, 0.035), mat('#2a5db0', 0.35, 0.2), -2.62, 0.66, 0, 0, 0, -0.08);

  const tailplane = part('horizontal_stabilizer');
  for (const s of [1, -1]) {
    const pts = [[-2.1, 0.05], [-2.55, 0.05], [-2.85, 0.95], [-2.65, 0.95]].map(([x, z]) => [x, z * s]);
    add(tailplane, panel(s > 0 ? pts : pts.slice().reverse(), 0.03), white, 0, 0.15, 0);
  }
  const elevators = part('elevators');
  for (const s of [1, -1]) add(elevators, new THREE.BoxGeometry(0.1, 0.025, 0.6), grey, -2.68, 0.15, s * 0.5, 0, s * -0.45, 0);

  const gear = part('landing_gear');
  const tyre = mat('#1b1b1d', 0.9, 0);
  add(gear, new THREE.CylinderGeometry(0.018, 0.018, 0.3, 8), grey, L / 2 - 0.2, -0.4, 0);
  add(gear, new THREE.CylinderGeometry(0.07, 0.07, 0.06, 14), tyre, L / 2 - 0.2, -0.55, 0, Math.PI / 2);
  for (const s of [1, -1]) {
    add(gear, new THREE.CylinderGeometry(0.025, 0.025, 0.35, 8), grey, -0.15, -0.42, s * 0.5);
    add(gear, new THREE.CylinderGeometry(0.09, 0.09, 0.14, 14), tyre, -0.15, -0.55, s * 0.5, Math.PI / 2);
  }

  return kit.center(g);
});
