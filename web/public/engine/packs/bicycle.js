// Bicycle: a diamond-frame road bike, built from primitives.
window.twhqPack('bicycle', (THREE, tw, kit) => {
  const g = new THREE.Group();
  const mat = kit.materials(0.5, 0.1);
  const part = kit.parts(g);
  const { add } = kit;
  // A round bar from point a to point b, added to p.
  const tube = (p, ...bar) => {
    const o = kit.rod(...bar);
    p.add(o);
    return o;
  };

  const paint = mat('#d23a2f', 0.35, 0.2), steel = mat('#b9bec6', 0.3, 0.5), black = mat('#26272b', 0.8, 0);
  const rubber = mat('#1b1b1d', 0.9, 0), dark = mat('#55585f', 0.4, 0.4), saddleMat = mat('#30302f', 0.6, 0);
  const R = 0.68, rear = [-1.02, 0, 0], front = [1.02, 0, 0];
  const bb = [-0.22, -0.02, 0], seatTop = [-0.42, 0.78, 0], headTop = [0.72, 0.74, 0], headLow = [0.8, 0.5, 0];

  const wheel = (name, at) => {
    const w = part(name);
    w.position.set(...at);
    add(w, new THREE.TorusGeometry(R, 0.045, 10, 48), rubber);
    add(w, new THREE.TorusGeometry(R - 0.05, 0.018, 6, 48), steel);
    add(w, new THREE.CylinderGeometry(0.04, 0.04, 0.14, 12), dark, 0, 0, 0, Math.PI / 2);
    for (let i = 0; i < 16; i++) {
      const a = (i / 16) * Math.PI * 2, side = i % 2 ? 0.05 : -0.05;
      tube(w, [0, 0, side], [Math.cos(a) * (R - 0.06), Math.sin(a) * (R - 0.06), 0], 0.006, steel, 4);
    }
  };
  wheel('rear_wheel', rear);
  wheel('front_wheel', front);

  const frame = part('frame');
  tube(frame, bb, seatTop, 0.032, paint);
  tube(frame, seatTop, headTop, 0.03, paint);
  tube(frame, bb, headLow, 0.04, paint);
  tube(frame, headLow, headTop, 0.042, paint);
  for (const z of [-0.07, 0.07]) {
    tube(frame, [rear[0], 0, z], [bb[0], bb[1], z * 0.5], 0.018, paint);
    tube(frame, [rear[0], 0, z], [seatTop[0] + 0.03, seatTop[1] - 0.05, z * 0.4], 0.016, paint);
  }
  add(frame, new THREE.CylinderGeometry(0.055, 0.055, 0.16, 14), paint, bb[0], bb[1], 0, Math.PI / 2);

  const fork = part('fork');
  tube(fork, headTop, [headTop[0] - 0.03, headTop[1] + 0.08, 0], 0.025, dark);
  for (const z of [-0.07, 0.07]) tube(fork, [headLow[0] + 0.01, headLow[1] - 0.02, z * 0.6], [front[0], 0, z], 0.02, paint);
  add(fork, new THREE.BoxGeometry(0.08, 0.05, 0.18), paint, headLow[0] + 0.01, headLow[1] - 0.03, 0);

  const bars = part('handlebar');
  tube(bars, [headTop[0] - 0.03, headTop[1] + 0.08, 0], [headTop[0] + 0.08, headTop[1] + 0.14, 0], 0.022, dark);
  tube(bars, [headTop[0] + 0.08, headTop[1] + 0.14, -0.24], [headTop[0] + 0.08, headTop[1] + 0.14, 0.24], 0.018, steel);
  for (const z of [-0.24, 0.24]) tube(bars, [headTop[0] + 0.08, headTop[1] + 0.14, z], [headTop[0] + 0.08, headTop[1] + 0.14, z * 1.35], 0.027, black);

  const brakes = part('brake_levers');
  for (const z of [-0.2, 0.2]) tube(brakes, [headTop[0] + 0.1, headTop[1] + 0.14, z], [headTop[0] + 0.2, headTop[1] + 0.06, z * 1.05], 0.01, dark, 6);

  const post = part('seat_post');
  tube(post, seatTop, [seatTop[0] - 0.05, seatTop[1] + 0.18, 0], 0.02, steel);

  const saddle = part('saddle');
  const s = add(saddle, new THREE.SphereGeometry(0.1, 16, 10), saddleMat, seatTop[0] - 0.02, seatTop[1] + 0.22, 0);
  s.scale.set(1.5, 0.3, 0.7);
  const nose = add(saddle, new THREE.SphereGeometry(0.06, 12, 8), saddleMat, seatTop[0] + 0.12, seatTop[1] + 0.22, 0);
  nose.scale.set(1.6, 0.35, 0.6);

  const crank = part('crankset');
  add(crank, new THREE.TorusGeometry(0.17, 0.014, 6, 36), steel, bb[0], bb[1], 0.1);
  add(crank, new THREE.CylinderGeometry(0.15, 0.15, 0.01, 24), dark, bb[0], bb[1], 0.1, Math.PI / 2);
  tube(crank, [bb[0], bb[1], 0.12], [bb[0] + 0.1, bb[1] - 0.15, 0.12], 0.016, steel);
  tube(crank, [bb[0], bb[1], -0.1], [bb[0] - 0.1, bb[1] + 0.15, -0.1], 0.016, steel);

  const pedals = part('pedals');
  add(pedals, new THREE.BoxGeometry(0.09, 0.025, 0.1), black, bb[0] + 0.1, bb[1] - 0.15, 0.19);
  add(pedals, new THREE.BoxGeometry(0.09, 0.025, 0.1), black, bb[0] - 0.1, bb[1] + 0.15, -0.17);

  const sprocket = part('rear_sprocket');
  add(sprocket, new THREE.CylinderGeometry(0.075, 0.075, 0.05, 18), steel, rear[0], 0, 0.1, Math.PI / 2);

  const chain = part('chain');
  const cm = mat('#6b6e74', 0.5, 0.4);
  tube(chain, [bb[0], bb[1] + 0.17, 0.1], [rear[0], 0.075, 0.1], 0.008, cm, 5);
  tube(chain, [bb[0], bb[1] - 0.17, 0.1], [rear[0], -0.075, 0.1], 0.008, cm, 5);

  return kit.center(g);
});
