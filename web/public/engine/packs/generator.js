// Hand-cranked AC generator as built for a classroom: a coil turned between two magnet poles,
// slip rings and brushes taking the current out to a lamp.
window.twhqPack('generator', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = (color, roughness = 0.45, metalness = 0.2, extra = {}) =>
    new THREE.MeshStandardMaterial({ color, roughness, metalness, ...extra });
  const part = kit.parts(root);
  const { add } = kit;
  const X = [0, 0, Math.PI / 2];
  const steel = mat('#bcc3ca', 0.3, 0.6);
  const copper = mat('#c8742f', 0.35, 0.6);
  const brass = mat('#d2ad52', 0.3, 0.7);
  const axisY = 0.15;

  root.position.set(-0.15, 0, 0);
  const base = part('base');
  add(base, new THREE.BoxGeometry(3.8, 0.16, 2.0), mat('#9a6b3f', 0.7, 0), [0.15, -1.0, 0]);

  // The poles face each other across the coil along z; each is a block with a curved face.
  const pole = (name, z, color, letter) => {
    const group = part(name);
    const m = mat(color, 0.45, 0.15);
    add(group, new THREE.BoxGeometry(1.2, 1.35, 0.45), m, [0, -0.25, z * 1.25]);
    add(group, new THREE.CylinderGeometry(0.95, 0.95, 1.2, 24, 1, true, z > 0 ? -0.7 : Math.PI - 0.7, 1.4), mat(color, 0.45, 0.15, { side: THREE.DoubleSide }), [0, axisY, 0], X);
    add(group, new THREE.BoxGeometry(1.2, 0.12, 0.3), m, [0, axisY - 0.55, z * 0.9]);
    // the pole's letter drawn in raised bars on its outer face
    const white = mat('#f5f5f5', 0.5, 0);
    const face = z * 1.48;
    const bar = (w, h, x, y, tilt = 0) => add(group, new THREE.BoxGeometry(w, h, 0.03), white, [x, y, face], [0, 0, tilt]);
    if (letter === 'N') {
      bar(0.06, 0.45, -0.15, -0.2);
      bar(0.06, 0.45, 0.15, -0.2);
      bar(0.06, 0.52, 0, -0.2, 0.6);
    } else {
      bar(0.3, 0.06, 0, 0.0);
      bar(0.3, 0.06, 0, -0.2);
      bar(0.3, 0.06, 0, -0.4);
      bar(0.06, 0.2, z > 0 ? -0.12 : 0.12, -0.1);
      bar(0.06, 0.2, z > 0 ? 0.12 : -0.12, -0.3);
    }
  };
  pole('north_pole', 1, '#d64541', 'N');
  pole('south_pole', -1, '#3d7bd9', 'S');

  // Coil: a rectangular frame wound with copper, turning about the x axis (shown tilted).
  const coil = part('armature_coil');
  const frame = new THREE.Group();
  frame.position.set(0, axisY, 0);
  frame.rotation.x = 0.5;
  coil.add(frame);
  for (let k = 0; k < 5; k++) {
    const s = 1 + k * 0.035;
    add(frame, new THREE.BoxGeometry(1.0 * s, 0.035, 0.035), copper, [0, 0.6 * s, 0]);
    add(frame, new THREE.BoxGeometry(1.0 * s, 0.035, 0.035), copper, [0, -0.6 * s, 0]);
    add(frame, new THREE.BoxGeometry(0.035, 1.2 * s, 0.035), copper, [0.5 * s, 0, 0]);
    add(frame, new THREE.BoxGeometry(0.035, 1.2 * s, 0.035), copper, [-0.5 * s, 0, 0]);
  }
  add(frame, new THREE.BoxGeometry(0.9, 1.1, 0.04), mat('#e8dcc0', 0.7, 0, { transparent: true, opacity: 0.35, depthWrite: false }));

  const shaft = part('shaft');
  add(shaft, new THREE.CylinderGeometry(0.05, 0.05, 3.4, 12), steel, [0.3, axisY, 0], X);

  const stands = part('bearing_stands');
  for (const x of [-1.0, 1.9]) {
    add(stands, new THREE.BoxGeometry(0.16, 1.05, 0.4), mat('#6b4a2b', 0.7, 0), [x, -0.43, 0]);
    add(stands, new THREE.TorusGeometry(0.09, 0.04, 8, 16), steel, [x, axisY, 0], [0, Math.PI / 2, 0]);
  }

  const rings = part('slip_rings');
  for (const x of [1.0, 1.25]) add(rings, new THREE.CylinderGeometry(0.2, 0.2, 0.1, 24), brass, [x, axisY, 0], X);
  add(rings, new THREE.CylinderGeometry(0.12, 0.12, 0.45, 14), mat('#3a3a3a', 0.8, 0), [1.12, axisY, 0], X);

  const brushes = part('brushes');
  for (const x of [1.0, 1.25]) {
    add(brushes, new THREE.BoxGeometry(0.08, 0.14, 0.08), mat('#1e1e1e', 0.9, 0), [x, axisY - 0.27, 0]);
    add(brushes, new THREE.BoxGeometry(0.05, 0.72, 0.05), brass, [x, axisY - 0.7, 0]);
  }

  const wires = part('output_wires');
  const red = mat('#d23b3b', 0.5, 0.1);
  const black = mat('#25272b', 0.5, 0.1);
  [[1.0, red, 0.06], [1.25, black, -0.06]].forEach(([x, m, dz]) => {
    const path = new THREE.CatmullRomCurve3([
      new THREE.Vector3(x, -0.9, dz),
      new THREE.Vector3(x + 0.3, -0.88, 0.6 + dz),
      new THREE.Vector3(1.3, -0.88, 0.85 + dz),
      new THREE.Vector3(0.95, -0.86, 0.85 + dz),
    ]);
    wires.add(new THREE.Mesh(new THREE.TubeGeometry(path, 16, 0.025, 6), m));
  });

  const lamp = part('lamp');
  add(lamp, new THREE.CylinderGeometry(0.16, 0.18, 0.1, 16), mat('#333', 0.5, 0.3), [0.8, -0.87, 0.85]);
  add(lamp, new THREE.CylinderGeometry(0.09, 0.09, 0.16, 14), brass, [0.8, -0.74, 0.85]);
  add(lamp, new THREE.SphereGeometry(0.2, 20, 14), mat('#fff3b0', 0.2, 0, { emissive: '#ffd54a', emissiveIntensity: 0.9, transparent: true, opacity: 0.9 }), [0.8, -0.5, 0.85]);

  const crank = part('hand_crank');
  add(crank, new THREE.CylinderGeometry(0.28, 0.28, 0.06, 24), mat('#444a51', 0.4, 0.5), [-1.2, axisY, 0], X);
  add(crank, new THREE.BoxGeometry(0.06, 0.6, 0.1), mat('#444a51', 0.4, 0.5), [-1.28, axisY + 0.3, 0]);
  add(crank, new THREE.CylinderGeometry(0.06, 0.06, 0.32, 12), mat('#8b1f1f', 0.5, 0), [-1.44, axisY + 0.55, 0], X);
  return root;
});
