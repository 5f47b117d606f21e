// Scooter: a step-through motor scooter with small wheels and a rounded rear body.
window.twhqPack('scooter', (THREE, tw, kit) => {
  const g = new THREE.Group();
  const mat = kit.materials(0.5, 0.1);
  const part = kit.parts(g);
  const { add } = kit;
  const up = new THREE.Vector3(0, 1, 0);
  // A round bar from point a to point b, added to p.
  const tube = (p, ...bar) => {
    const o = kit.rod(...bar);
    p.add(o);
    return o;
  };

  const paint = mat('#7fc8c0', 0.3, 0.15), cream = mat('#efe8d6', 0.5, 0), black = mat('#1d1d20', 0.85, 0);
  const chrome = mat('#cfd2d8', 0.25, 0.5), dark = mat('#4a4d53', 0.5, 0.3);
  const r = 0.3, fx = 0.95, rx = -0.85;

  const wheel = (name, x) => {
    const w = part(name);
    w.position.set(x, 0, 0);
    add(w, new THREE.TorusGeometry(r - 0.07, 0.075, 10, 28), black);
    add(w, new THREE.CylinderGeometry(r - 0.09, r - 0.09, 0.1, 18), chrome, 0, 0, 0, Math.PI / 2);
    add(w, new THREE.CylinderGeometry(0.06, 0.06, 0.14, 10), dark, 0, 0, 0, Math.PI / 2);
  };
  wheel('front_wheel', fx);
  wheel('rear_wheel', rx);

  // Rear body: a stretched, rounded shell over the engine and the rear wheel.
  const bodyShell = part('rear_body');
  const shell = add(bodyShell, new THREE.SphereGeometry(0.5, 24, 16), paint, -0.72, 0.38, 0);
  shell.scale.set(1.25, 0.62, 0.62);
  // the tunnel that joins the shell to the floorboard
  const tunnel = add(bodyShell, new THREE.SphereGeometry(0.3, 18, 12), paint, -0.28, 0.24, 0);
  tunnel.scale.set(1.3, 0.55, 0.75);

  const floor = part('floorboard');
  add(floor, new THREE.BoxGeometry(0.75, 0.07, 0.42), paint, 0.25, 0.12, 0);
  for (const z of [-0.12, 0, 0.12]) add(floor, new THREE.BoxGeometry(0.6, 0.012, 0.03), black, 0.25, 0.16, z);

  const shield = part('leg_shield');
  const ls = add(shield, new THREE.CylinderGeometry(0.3, 0.3, 0.78, 20, 1, true, -Math.PI / 2, Math.PI), paint, 0.68, 0.5, 0, 0, 0, 0.22);
  ls.material = mat('#7fc8c0', 0.3, 0.15, { side: THREE.DoubleSide });
  ls.scale.set(0.55, 1, 1);

  const fender = part('front_fender');
  add(fender, new THREE.TorusGeometry(r + 0.04, 0.06, 8, 20, Math.PI * 0.75), paint, fx, 0, 0, 0, 0, Math.PI * 0.15);

  const fork = part('front_fork');
  tube(fork, [fx, 0, 0.08], [0.78, 0.72, 0.05], 0.025, dark);
  tube(fork, [fx, 0, -0.08], [0.78, 0.72, -0.05], 0.025, dark);
  tube(fork, [0.78, 0.68, 0], [0.72, 1.02, 0], 0.04, dark);

  const bars = part('handlebar');
  add(bars, new THREE.BoxGeometry(0.22, 0.1, 0.36), paint, 0.72, 1.06, 0);
  tube(bars, [0.72, 1.07, -0.4], [0.72, 1.07, 0.4], 0.022, chrome);
  for (const z of [-0.36, 0.36]) tube(bars, [0.72, 1.07, z * 0.92], [0.72, 1.07, z * 1.16], 0.032, black);

  const head = part('headlight');
  const lamp = mat('#fff6d8', 0.2, 0, { emissive: '#fff1c0', emissiveIntensity: 0.6 });
  add(head, new THREE.CylinderGeometry(0.08, 0.08, 0.05, 18), lamp, 0.84, 1.06, 0, 0, 0, Math.PI / 2);
  add(head, new THREE.TorusGeometry(0.085, 0.015, 6, 18), chrome, 0.86, 1.06, 0, 0, Math.PI / 2, 0);

  const mirrors = part('mirrors');
  for (const z of [-0.3, 0.3]) {
    tube(mirrors, [0.7, 1.08, z], [0.66, 1.28, z * 1.15], 0.01, chrome, 6);
    add(mirrors, new THREE.CylinderGeometry(0.055, 0.055, 0.02, 14), chrome, 0.66, 1.3, z * 1.15, 0, 0, Math.PI / 2);
  }

  const seat = part('seat');
  const s = add(seat, new THREE.SphereGeometry(0.3, 18, 10), mat('#5a3a26', 0.7, 0), -0.55, 0.7, 0);
  s.scale.set(1.45, 0.22, 0.55);

  const engine = part('engine');
  add(engine, new THREE.BoxGeometry(0.38, 0.2, 0.12), dark, -0.7, 0.1, -0.2);
  add(engine, new THREE.CylinderGeometry(0.1, 0.1, 0.1, 14), dark, -0.52, 0.12, -0.2, Math.PI / 2);

  const exhaust = part('exhaust');
  tube(exhaust, [-0.6, 0.1, 0.2], [-1.15, 0.2, 0.22], 0.05, chrome, 12);

  const tail = part('tail_light');
  add(tail, new THREE.BoxGeometry(0.05, 0.06, 0.14), mat('#d3121b', 0.3, 0, { emissive: '#a00010', emissiveIntensity: 0.6 }), -1.35, 0.46, 0);

  const stand = part('kickstand');
  // folded up along the floor, as it is when riding
  tube(stand, [-0.15, 0.06, 0.2], [-0.5, 0.0, 0.24], 0.016, dark, 6);
  add(stand, new THREE.BoxGeometry(0.06, 0.02, 0.05), dark, -0.52, 0.0, 0.24);

  return kit.center(g);
});
