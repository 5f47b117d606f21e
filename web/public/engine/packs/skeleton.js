// tidewick's own simplified human skeleton, built from shaped spheres, tubes and swept shapes (no
// scanned or downloaded data). Standing in the anatomical position, facing +z, about 8 tall.
window.twhqPack('skeleton', (THREE, tw, kit) => {
  'use strict';
  const root = new THREE.Group();
  const mat = kit.materials(0.6);
  const mesh = (geometry, material, at, rotation, scale) => {
    const m = new THREE.Mesh(geometry, material);
    if (at) m.position.set(at[0], at[1], at[2]);
    if (rotation) m.rotation.set(rotation[0], rotation[1], rotation[2]);
    if (scale) m.scale.set(scale[0], scale[1], scale[2]);
    return m;
  };
  const part = (name, objects, parent = root) => kit.parts(parent)(name, ...objects);
  const { blob, taperedTube: tube, boneSweep: sweep } = kit;
  const V = (p) => new THREE.Vector3(p[0], p[1], p[2]);
  const ivory = mat('#ebdfc6', 0.62, 0);
  const ivoryWarm = mat('#e4d4b3', 0.62, 0);
  const cartilage = mat('#d8dccd', 0.5, 0);
  const dark = mat('#2b231d', 0.9, 0);
  const enamel = mat('#f4eedc', 0.4, 0);
  const mirror = (m) => {
    const c = m.clone();
    c.position.x = -c.position.x;
    c.scale.x = -c.scale.x;
    c.rotation.y = -c.rotation.y;
    c.rotation.z = -c.rotation.z;
    return c;
  };
  const both = (list) => [...list, ...list.map(mirror)];
  const ball = (at, r, material = ivory, scale = [1, 1, 1]) => mesh(new THREE.SphereGeometry(r, 16, 12), material, at, null, scale);
  // A long bone: a shaft along the points with a rounded knob at each end.
  const shaft = (points, r0, r1, knob0, knob1, material = ivory) => [
    mesh(tube(points, r0, r1, 20, 10), material),
    ...(knob0 ? [ball(points[0], knob0[0], material, knob0[1] || [1, 1, 1])] : []),
    ...(knob1 ? [ball(points[points.length - 1], knob1[0], material, knob1[1] || [1, 1, 1])] : []),
  ];
  const front = () => new THREE.Vector3(0, 0, 1);

  // Skull: the vault, the face with its dark orbits and nasal opening, the jaw and the teeth.
  const vault = blob((v) => v.set(v.x * 0.34, v.y * (v.y > 0 ? 0.37 : 0.28), v.z * 0.43), 36, 24);
  const faceShape = blob((v) => v.set(v.x * 0.29 * (1 - 0.3 * Math.max(0, -v.y)), v.y * 0.3, v.z * 0.23), 32, 24);
  const jaw = [[0.25, 3.42, -0.08], [0.24, 3.18, 0.02], [0.17, 3.1, 0.22], [0, 3.07, 0.33]];
  part('skull', [
    mesh(vault, ivory, [0, 3.64, -0.07]),
    mesh(faceShape, ivory, [0, 3.4, 0.17]),
    ...both([ball([0.12, 3.46, 0.35], 1, dark, [0.085, 0.075, 0.025]), ball([0.27, 3.4, 0.12], 1, ivory, [0.06, 0.05, 0.12])]),
    ball([0, 3.32, 0.383], 1, dark, [0.035, 0.055, 0.012]),
    mesh(sweep([...jaw, ...jaw.slice(0, -1).reverse().map((q) => [-q[0], q[1], q[2]])], () => [0.035, 0.06], (c) => new THREE.Vector3(c.x, 0, c.z).normalize(), 40, 10), ivory),
    mesh(new THREE.TorusGeometry(0.17, 0.025, 8, 24, Math.PI), enamel, [0, 3.2, 0.17], [Math.PI / 2, 0, 0], [1, 1.05, 1.2]),
  ]);

  // The spine: cervical, thoracic and lumbar vertebrae on its S-curve, discs between, sacrum below.
  const spinePath = new THREE.CatmullRomCurve3([[0, 3.05, -0.02], [0, 2.75, -0.04], [0, 2.35, -0.2], [0, 1.8, -0.26], [0, 1.25, -0.17], [0, 0.75, -0.08], [0, 0.42, -0.13]].map(V));
  const spinePieces = [];
  const up = new THREE.Vector3(0, 1, 0);
  const thoracicY = [];
  for (let i = 0; i < 24; i++) {
    const t = (i + 0.5) / 24.3;
    const c = spinePath.getPointAt(t);
    const dir = spinePath.getTangentAt(t).negate();
    const q = new THREE.Quaternion().setFromUnitVectors(up, dir);
    const r = i < 7 ? 0.05 : i < 19 ? 0.065 + (i - 7) * 0.003 : 0.1;
    const holder = new THREE.Group();
    holder.position.copy(c);
    holder.quaternion.copy(q);
    holder.add(mesh(new THREE.CylinderGeometry(r, r, 0.07 + (i >= 19 ? 0.03 : 0), 14), ivory));
    holder.add(mesh(new THREE.CylinderGeometry(r * 0.95, r * 0.95, 0.03, 14), cartilage, [0, 0.06 + (i >= 19 ? 0.015 : 0), 0]));
    holder.add(mesh(new THREE.ConeGeometry(0.025, i < 7 ? 0.12 : 0.17, 6), ivory, [0, -0.03, -r - 0.07], [-2.0, 0, 0]));
    holder.add(mesh(new THREE.BoxGeometry(r * 3.2, 0.025, 0.03), ivory, [0, 0, -r * 0.9]));
    spinePieces.push(holder);
    if (i >= 7 && i < 19) thoracicY.push([c.y, c.z]);
  }
  spinePieces.push(mesh(new THREE.ConeGeometry(0.2, 0.42, 12), ivoryWarm, [0, 0.22, -0.16], [Math.PI - 0.35, 0, 0], [1, 1, 0.45]));
  part('spine', spinePieces);

  // Twelve pairs of ribs from the thoracic vertebrae round to the front, with their costal cartilage.
  const ribs = [];
  for (let i = 0; i < 12; i++) {
    const [y, zBack] = thoracicY[i];
    const w = 0.32 + 0.42 * Math.sin(Math.min(1, (i + 1) / 8) * Math.PI * 0.5) - (i > 8 ? (i - 8) * 0.04 : 0);
    const drop = 0.28 + i * 0.012;
    const depth = 0.4 + 0.14 * Math.sin(Math.min(1, (i + 1) / 6) * Math.PI * 0.5);
    const floating = i >= 10;
    let pts = [[0.05, y, zBack], [w * 0.45, y + 0.02, zBack - 0.14], [w, y - drop * 0.3, zBack + 0.1], [w * 0.94, y - drop * 0.65, depth * 0.55], [w * 0.6, y - drop, depth]];
    if (floating) pts = pts.slice(0, 4).map((q, k) => (k === 3 ? [q[0], q[1] + 0.05, 0.1] : q));
    ribs.push(mesh(sweep(pts, () => [0.018, 0.042], (c) => new THREE.Vector3(c.x, 0, c.z + 0.05).normalize(), 30, 8), ivory));
    if (!floating) {
      const sy = i < 7 ? 2.5 - i * 0.11 : 1.74;
      const end = pts[pts.length - 1];
      ribs.push(mesh(tube([end, [end[0] * 0.5 + 0.05, (end[1] + sy) / 2, depth + 0.05], [0.08, sy, 0.55]], 0.026, 0.022, 12, 8), cartilage));
    }
  }
  part('rib_cage', both(ribs));
  part('sternum', [
    ball([0, 2.5, 0.56], 1, ivory, [0.11, 0.09, 0.04]),
    mesh(sweep([[0, 2.42, 0.565], [0, 2.1, 0.58], [0, 1.78, 0.57]], (t) => [0.03, 0.075 - 0.02 * t], front, 12, 10), ivory),
    mesh(new THREE.ConeGeometry(0.035, 0.14, 8), ivory, [0, 1.67, 0.56], [Math.PI, 0, 0]),
  ]);

  // The shoulder girdle: collarbones in front, shoulder blades on the back.
  part('clavicle', both(shaft([[0.07, 2.56, 0.53], [0.32, 2.6, 0.46], [0.55, 2.66, 0.15], [0.72, 2.68, -0.02]], 0.03, 0.03, [0.04], [0.045])));
  const blade = new THREE.Shape();
  blade.moveTo(0.0, 0.0);
  blade.lineTo(0.42, 0.06);
  blade.quadraticCurveTo(0.4, -0.35, 0.1, -0.78);
  blade.quadraticCurveTo(0.02, -0.4, 0.0, 0.0);
  const bladeGeo = new THREE.ExtrudeGeometry(blade, { depth: 0.025, bevelEnabled: true, bevelThickness: 0.012, bevelSize: 0.012, bevelSegments: 1, curveSegments: 10 });
  part('scapula', both([
    mesh(bladeGeo, ivoryWarm, [0.3, 2.64, -0.38], [0, -0.45, 0]),
    mesh(sweep([[0.33, 2.52, -0.4], [0.55, 2.6, -0.33], [0.72, 2.66, -0.12]], () => [0.02, 0.04], () => new THREE.Vector3(0, 1, 0), 12, 8), ivoryWarm),
    ball([0.72, 2.52, -0.1], 1, ivoryWarm, [0.05, 0.08, 0.06]),
  ]));

  // The arms hang with the palms forward: humerus, then the radius on the thumb side and the ulna.
  part('humerus', both(shaft([[0.8, 2.48, -0.08], [0.86, 1.9, -0.12], [0.92, 1.3, -0.12]], 0.05, 0.045, [0.1], [0.07, [1.6, 0.8, 1]])));
  part('radius', both(shaft([[1.0, 1.22, -0.08], [1.06, 0.7, -0.02], [1.13, 0.12, 0.02]], 0.028, 0.04, [0.045], [0.06, [1.3, 0.6, 1]])));
  part('ulna', both([
    ...shaft([[0.88, 1.28, -0.16], [0.92, 0.7, -0.1], [0.98, 0.12, -0.06]], 0.04, 0.025, [0.06, [1, 1.3, 1]], [0.035]),
    ball([0.88, 1.34, -0.18], 0.045),
  ]));

  // The hand: carpals at the wrist, then metacarpals and phalanges fanning out, the thumb to the side.
  const hand = [];
  for (let i = 0; i < 8; i++) hand.push(ball([1.0 + (i % 4) * 0.05, 0.05 - Math.floor(i / 4) * 0.06, -0.02], 0.032));
  // Four fingers of three phalanges each, the middle finger longest, spreading a little.
  for (let k = 0; k < 4; k++) {
    const spread = (k - 1.5) * 0.02;
    const scale = [1, 1.05, 0.98, 0.85][k];
    let y = -0.05;
    let x = 0.99 + k * 0.055;
    for (let s = 0; s < 4; s++) {
      const len = [0.2, 0.17, 0.1, 0.07][s] * scale;
      hand.push(...shaft([[x, y, 0], [x + spread, y - len, 0.005]], 0.016 - s * 0.002, 0.013 - s * 0.002, [0.021 - s * 0.002], s === 3 ? [0.012] : null));
      x += spread;
      y -= len + 0.02;
    }
  }
  hand.push(...shaft([[1.2, 0.0, 0.03], [1.28, -0.17, 0.08]], 0.02, 0.017, [0.025], [0.022]));
  hand.push(...shaft([[1.29, -0.19, 0.085], [1.33, -0.33, 0.11]], 0.016, 0.014, null, [0.018]));
  hand.push(...shaft([[1.34, -0.35, 0.115], [1.36, -0.44, 0.13]], 0.014, 0.01, null, [0.012]));
  part('hand_bones', both(hand));

  // The pelvis: the flared iliac wings, the ring of pubis and ischium round the obturator opening,
  // the hip sockets.
  part('pelvis', both([
    mesh(sweep([[0.37, 0.0, 0.03], [0.37, 0.28, -0.02], [0.35, 0.5, -0.05]], (t) => [0.035, 0.1 + 0.24 * Math.sqrt(t)], () => new THREE.Vector3(0.78, 0, -0.62), 16, 16), ivoryWarm),
    mesh(tube([[0.56, 0.49, 0.21], [0.43, 0.52, 0.04], [0.27, 0.52, -0.16], [0.14, 0.49, -0.31]], 0.035, 0.03, 20, 8), ivoryWarm),
    mesh(new THREE.TorusGeometry(0.11, 0.035, 10, 28), ivoryWarm, [0.21, -0.14, 0.17], [0, 0.55, 0], [1, 1.3, 1]),
    ball([0.24, -0.3, 0.1], 1, ivoryWarm, [0.06, 0.05, 0.06]),
    mesh(tube([[0.34, 0.0, 0.08], [0.2, 0.01, 0.22], [0.0, -0.05, 0.3]], 0.038, 0.04, 12, 10), ivoryWarm),
    ball([0.0, -0.08, 0.3], 1, ivoryWarm, [0.04, 0.08, 0.05]),
    ball([0.38, -0.02, 0.04], 1, ivoryWarm, [0.11, 0.12, 0.11]),
    mesh(tube([[0.32, 0.35, -0.3], [0.14, 0.38, -0.24]], 0.06, 0.06, 8, 8), ivoryWarm),
  ]));

  // The legs: femur from the hip socket to the knee, kneecap in front, tibia and fibula to the ankle.
  part('femur', both([
    ...shaft([[0.5, -0.08, 0.02], [0.44, -1.0, 0.04], [0.3, -1.95, 0.01]], 0.058, 0.052, [0.07, [1.2, 1, 1]], [0.085, [1.5, 0.8, 1.1]]),
    ...shaft([[0.37, 0.0, 0.04], [0.5, -0.1, 0.02]], 0.045, 0.055, [0.085], null),
  ]));
  part('patella', both([ball([0.3, -1.96, 0.14], 1, ivory, [0.065, 0.08, 0.035])]));
  part('tibia', both(shaft([[0.27, -2.1, 0.0], [0.26, -2.9, 0.02], [0.25, -3.72, 0.0]], 0.05, 0.04, [0.09, [1.5, 0.7, 1.1]], [0.055, [1.1, 1, 1]])));
  part('fibula', both(shaft([[0.41, -2.16, -0.05], [0.4, -2.95, -0.04], [0.38, -3.76, -0.03]], 0.022, 0.02, [0.035], [0.038])));

  // The foot: heel and ankle bones, metatarsals and toes pointing forward.
  const foot = [ball([0.3, -3.86, -0.04], 1, ivory, [0.07, 0.06, 0.09]), ball([0.3, -3.94, -0.12], 1, ivory, [0.06, 0.06, 0.1]), ball([0.3, -3.92, 0.1], 1, ivory, [0.1, 0.05, 0.07])];
  for (let k = 0; k < 5; k++) {
    const x = 0.2 + k * 0.055;
    const len = [0.26, 0.25, 0.23, 0.21, 0.19][k];
    foot.push(...shaft([[x, -3.93, 0.14], [x + (k - 2) * 0.01, -3.99, 0.14 + len]], k === 0 ? 0.024 : 0.016, 0.014, null, [0.02]));
    foot.push(...shaft([[x + (k - 2) * 0.01, -3.99, 0.16 + len], [x + (k - 2) * 0.015, -4.0, 0.2 + len + (k === 0 ? 0.1 : 0.07)]], k === 0 ? 0.02 : 0.012, 0.01, null, [0.013]));
  }
  part('foot_bones', both(foot));

  // Turned towards the usual three-quarter view, so that it faces the viewer.
  root.rotation.y = 0.45;
  kit.merge(root);
  return kit.center(root);
});
