// Car: a four-door saloon, its body drawn as an extruded side profile.
window.twhqPack('car', (THREE, tw, kit) => {
  const g = new THREE.Group();
  const mat = kit.materials(0.5, 0.1);
  const part = kit.parts(g);
  const { add } = kit;
  const extrude = (points, depth, bevel) => {
    const shape = new THREE.Shape();
    points.forEach(([x, y], i) => (i ? shape.lineTo(x, y) : shape.moveTo(x, y)));
    const geo = new THREE.ExtrudeGeometry(shape, { depth, bevelEnabled: bevel > 0, bevelSize: bevel, bevelThickness: bevel, bevelSegments: 3, curveSegments: 12 });
    geo.translate(0, 0, -depth / 2);
    return geo;
  };

  const paint = mat('#2f6fd6', 0.3, 0.3), glass = mat('#1c2a36', 0.1, 0.3), trim = mat('#202124', 0.7, 0);
  const chrome = mat('#c9ccd2', 0.25, 0.5), tyre = mat('#1a1a1c', 0.9, 0), rimMat = mat('#aeb3ba', 0.3, 0.5);
  const W = 1.7, wr = 0.36, axleF = 1.3, axleR = -1.35;

  // Lower body with the wheel arches cut out of its profile.
  const body = part('body');
  const shape = new THREE.Shape();
  shape.moveTo(-2.1, 0.28);
  shape.lineTo(axleR - 0.45, 0.28);
  shape.absarc(axleR, 0.32, 0.45, Math.PI, 0, true);
  shape.lineTo(axleF - 0.45, 0.28);
  shape.absarc(axleF, 0.32, 0.45, Math.PI, 0, true);
  shape.lineTo(2.08, 0.28);
  shape.lineTo(2.15, 0.6);
  shape.lineTo(2.0, 0.82);
  shape.lineTo(0.75, 0.93);
  shape.lineTo(-1.35, 0.95);
  shape.lineTo(-2.05, 0.9);
  shape.lineTo(-2.15, 0.55);
  shape.lineTo(-2.1, 0.28);
  const bodyGeo = new THREE.ExtrudeGeometry(shape, { depth: W - 0.1, bevelEnabled: true, bevelSize: 0.05, bevelThickness: 0.05, bevelSegments: 3, curveSegments: 14 });
  bodyGeo.translate(0, 0, -(W - 0.1) / 2);
  add(body, bodyGeo, paint);

  // The glasshouse: tinted glass with the roof panel on top.
  const windows = part('windows');
  add(windows, extrude([[0.78, 0.93], [0.05, 1.38], [-1.0, 1.38], [-1.7, 0.93]], W - 0.3, 0.03), glass);
  const roof = part('roof');
  add(roof, extrude([[0.1, 1.38], [0.03, 1.43], [-0.98, 1.43], [-1.05, 1.38]], W - 0.26, 0.02), paint);
  // pillars between the windows
  for (const z of [-(W - 0.3) / 2 - 0.03, (W - 0.3) / 2 + 0.03]) {
    add(roof, new THREE.BoxGeometry(0.08, 0.46, 0.03), paint, -0.45, 1.16, z);
    add(roof, new THREE.BoxGeometry(0.07, 0.55, 0.03), paint, 0.42, 1.15, z, 0, 0, 0.91);
    add(roof, new THREE.BoxGeometry(0.07, 0.55, 0.03), paint, -1.35, 1.15, z, 0, 0, -0.95);
  }

  const doors = part('door_handles');
  for (const z of [-W / 2 - 0.005, W / 2 + 0.005]) {
    add(doors, new THREE.BoxGeometry(0.16, 0.03, 0.03), chrome, 0.2, 0.83, z);
    add(doors, new THREE.BoxGeometry(0.16, 0.03, 0.03), chrome, -0.85, 0.83, z);
    add(doors, new THREE.BoxGeometry(0.012, 0.52, 0.012), trim, -0.38, 0.62, z);
  }

  const wheel = (name, x, z) => {
    const w = part(name);
    w.position.set(x, 0.32, z);
    add(w, new THREE.TorusGeometry(wr - 0.08, 0.1, 10, 28), tyre);
    add(w, new THREE.CylinderGeometry(wr - 0.1, wr - 0.1, 0.16, 20), rimMat, 0, 0, 0, Math.PI / 2);
    add(w, new THREE.CylinderGeometry(0.07, 0.07, 0.2, 10), chrome, 0, 0, 0, Math.PI / 2);
  };
  wheel('front_left_wheel', axleF, W / 2 - 0.12);
  wheel('front_right_wheel', axleF, -W / 2 + 0.12);
  wheel('rear_left_wheel', axleR, W / 2 - 0.12);
  wheel('rear_right_wheel', axleR, -W / 2 + 0.12);

  const lights = part('headlights');
  const lamp = mat('#fff6d8', 0.2, 0, { emissive: '#fff1c0', emissiveIntensity: 0.6 });
  for (const z of [-0.58, 0.58]) add(lights, new THREE.BoxGeometry(0.1, 0.12, 0.36), lamp, 2.12, 0.68, z, 0, 0, -0.5);
  const tails = part('tail_lights');
  const red = mat('#d3121b', 0.3, 0, { emissive: '#a00010', emissiveIntensity: 0.6 });
  for (const z of [-0.6, 0.6]) add(tails, new THREE.BoxGeometry(0.08, 0.12, 0.34), red, -2.16, 0.72, z);

  const grille = part('grille');
  add(grille, new THREE.BoxGeometry(0.05, 0.16, 0.7), trim, 2.15, 0.55, 0);
  for (let i = 0; i < 3; i++) add(grille, new THREE.BoxGeometry(0.06, 0.015, 0.68), chrome, 2.16, 0.5 + i * 0.05, 0);

  const fb = part('front_bumper');
  add(fb, new THREE.BoxGeometry(0.16, 0.14, W + 0.04), trim, 2.13, 0.34, 0);
  const rb = part('rear_bumper');
  add(rb, new THREE.BoxGeometry(0.16, 0.14, W + 0.04), trim, -2.14, 0.36, 0);

  const mirrors = part('side_mirrors');
  for (const s of [-1, 1]) {
    add(mirrors, new THREE.BoxGeometry(0.14, 0.1, 0.16), paint, 0.62, 1.0, s * (W / 2 + 0.08));
  }

  const plate = part('number_plate');
  add(plate, new THREE.BoxGeometry(0.02, 0.12, 0.42), mat('#f4f4ee', 0.6, 0), -2.23, 0.5, 0);

  const exhaust = part('exhaust_pipe');
  add(exhaust, new THREE.CylinderGeometry(0.04, 0.04, 0.25, 12), chrome, -2.15, 0.28, -0.5, 0, 0, Math.PI / 2);

  return kit.center(g);
});
