// Auto rickshaw: a three-wheeled taxi with one front wheel, a soft black canopy and a bench seat.
window.twhqPack('auto_rickshaw', (THREE, tw, kit) => {
  const g = new THREE.Group();
  const mat = kit.materials(0.5, 0.1);
  const part = kit.parts(g);
  const { add } = kit;
  // A round bar from point a to point b, added to p.
  const tube = (p, a, b, r, m, seg = 8) => {
    const o = kit.rod(a, b, r, m, seg);
    p.add(o);
    return o;
  };

  const green = mat('#2f9a48', 0.4, 0.1), yellow = mat('#f3c317', 0.4, 0.1), black = mat('#1c1c1e', 0.85, 0);
  const canvas = mat('#222326', 0.9, 0, { side: THREE.DoubleSide }), chrome = mat('#c8ccd2', 0.3, 0.5), dark = mat('#45484e', 0.5, 0.3);
  const glass = mat('#9fc4d8', 0.1, 0.2, { transparent: true, opacity: 0.45 });
  const r = 0.26, W = 1.2;

  const wheel = (name, x, z) => {
    const w = part(name);
    w.position.set(x, r, z);
    add(w, new THREE.TorusGeometry(r - 0.06, 0.065, 10, 24), black);
    add(w, new THREE.CylinderGeometry(r - 0.08, r - 0.08, 0.09, 16), chrome, 0, 0, 0, Math.PI / 2);
  };
  wheel('front_wheel', 1.05, 0);
  wheel('rear_left_wheel', -0.75, W / 2 - 0.02);
  wheel('rear_right_wheel', -0.75, -W / 2 + 0.02);

  // Lower body: green side panels and floor, narrowing to the nose.
  const body = part('body');
  add(body, new THREE.BoxGeometry(1.7, 0.42, W - 0.1), green, -0.3, 0.55, 0);
  const nose = add(body, new THREE.CylinderGeometry(0.3, 0.42, 0.62, 4, 1), green, 0.72, 0.72, 0, 0, Math.PI / 4, 0);
  nose.scale.set(0.9, 1, 1);
  add(body, new THREE.BoxGeometry(0.25, 0.5, 0.5), green, 0.92, 0.6, 0);

  const stripe = part('yellow_panels');
  add(stripe, new THREE.BoxGeometry(1.72, 0.08, W - 0.08), yellow, -0.3, 0.78, 0);
  add(stripe, new THREE.BoxGeometry(0.6, 0.3, W - 0.08), yellow, -0.85, 1.0, 0);

  const fender = part('front_mudguard');
  add(fender, new THREE.TorusGeometry(r + 0.05, 0.05, 8, 16, Math.PI * 0.8), green, 1.05, r, 0, 0, 0, Math.PI * 0.1);

  const fork = part('front_fork');
  tube(fork, [1.05, r, 0.07], [0.98, 0.75, 0.05], 0.025, dark);
  tube(fork, [1.05, r, -0.07], [0.98, 0.75, -0.05], 0.025, dark);

  const screen = part('windshield');
  add(screen, new THREE.BoxGeometry(0.03, 0.58, W - 0.2), glass, 0.78, 1.36, 0, 0, 0, 0.12);
  add(screen, new THREE.BoxGeometry(0.05, 0.05, W - 0.15), black, 0.82, 1.05, 0);

  const canopy = part('canopy');
  add(canopy, new THREE.BoxGeometry(1.7, 0.06, W + 0.02), canvas, -0.1, 1.72, 0);
  add(canopy, new THREE.CylinderGeometry(0.5, 0.5, W + 0.02, 16, 1, true, Math.PI, Math.PI / 2), canvas, -0.95, 1.22, 0, Math.PI / 2, 0, 0);
  add(canopy, new THREE.BoxGeometry(0.1, 0.08, W + 0.04), black, 0.72, 1.69, 0);

  const frame = part('roof_frame');
  for (const z of [-W / 2 + 0.03, W / 2 - 0.03]) {
    tube(frame, [0.74, 1.02, z], [0.72, 1.7, z], 0.02, chrome);
    tube(frame, [-0.1, 0.8, z], [-0.1, 1.7, z], 0.018, chrome);
  }

  const bars = part('handlebar');
  tube(bars, [0.98, 0.75, 0], [0.72, 1.12, 0], 0.03, dark);
  tube(bars, [0.66, 1.14, -0.3], [0.66, 1.14, 0.3], 0.02, chrome);
  for (const z of [-0.3, 0.3]) tube(bars, [0.66, 1.14, z], [0.66, 1.14, z * 1.3], 0.03, black);

  const head = part('headlight');
  add(head, new THREE.CylinderGeometry(0.09, 0.09, 0.06, 18), mat('#fff6d8', 0.2, 0, { emissive: '#fff1c0', emissiveIntensity: 0.6 }), 1.05, 0.92, 0, 0, 0, Math.PI / 2);
  add(head, new THREE.TorusGeometry(0.09, 0.018, 6, 18), chrome, 1.07, 0.92, 0, 0, Math.PI / 2, 0);

  const driver = part('driver_seat');
  add(driver, new THREE.BoxGeometry(0.3, 0.1, 0.45), black, 0.25, 0.98, 0);

  const bench = part('passenger_seat');
  add(bench, new THREE.BoxGeometry(0.4, 0.12, W - 0.15), mat('#7a2a24', 0.7, 0), -0.55, 0.82, 0);
  add(bench, new THREE.BoxGeometry(0.1, 0.45, W - 0.15), mat('#7a2a24', 0.7, 0), -0.75, 1.06, 0, 0, 0, 0.12);

  const engine = part('engine');
  add(engine, new THREE.BoxGeometry(0.45, 0.24, 0.4), dark, -0.65, 0.24, 0);
  add(engine, new THREE.CylinderGeometry(0.06, 0.06, 0.22, 8), dark, -0.5, 0.3, 0.25, 0, 0, 0.4);

  const tails = part('tail_lights');
  for (const z of [-0.4, 0.4]) add(tails, new THREE.BoxGeometry(0.04, 0.08, 0.12), mat('#d3121b', 0.3, 0, { emissive: '#a00010', emissiveIntensity: 0.6 }), -1.16, 0.62, z);

  const plate = part('number_plate');
  add(plate, new THREE.BoxGeometry(0.02, 0.12, 0.36), mat('#f4f4ee', 0.6, 0), -1.16, 0.45, 0);

  return kit.center(g);
});
