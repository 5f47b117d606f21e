// tidewick's own simplified bones of the right hand, built from shaped spheres and swept shapes (no
// scanned or downloaded data). Seen from the back of the hand (+z), fingers up, thumb towards -x.
window.twhqPack('hand_bones', (THREE, tw, kit) => {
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
  const { boneSweep: sweep } = kit;
  const V = (p) => new THREE.Vector3(p[0], p[1], p[2]);
  const bone = (color) => mat(color, 0.58, 0);
  // A small long bone from a to b: a broad base, a waist, a rounded head.
  const long = (a, b, r, material, head = 0.35, base = 0.5) => {
    const A = V(a);
    const B = V(b);
    const mid = A.clone().lerp(B, 0.5);
    const g = sweep([A.toArray(), mid.toArray(), B.toArray()], (t) => {
      const k = 0.82 + base * Math.exp(-((t / 0.14) ** 2)) + head * Math.exp(-(((1 - t) / 0.14) ** 2));
      return [r * k * 0.82, r * k];
    }, () => new THREE.Vector3(0, 0, 1), 24, 14);
    return [mesh(g, material), mesh(new THREE.SphereGeometry(r * (0.82 + head) * 0.95, 14, 10), material, b, null, [1, 1, 0.85]), mesh(new THREE.SphereGeometry(r * (0.82 + base) * 0.9, 14, 10), material, a, null, [1, 1, 0.85])];
  };
  const along = (from, dir, length) => [from[0] + dir[0] * length, from[1] + dir[1] * length, 0];
  const unit = (x, y) => {
    const l = Math.hypot(x, y);
    return [x / l, y / l];
  };

  // Forearm bones: the radius on the thumb side with its broad lower end, the ulna on the other.
  part('radius', long([-0.48, -3.5, -0.05], [-0.42, -1.95, 0], 0.22, bone('#dfd3bb'), 0.75, 0.1));
  part('ulna', [...long([0.6, -3.5, -0.05], [0.56, -2.05, 0], 0.18, bone('#d9cbb1'), 0.4, 0.1), mesh(new THREE.ConeGeometry(0.07, 0.22, 10), bone('#d9cbb1'), [0.72, -1.95, 0], [0, 0, -0.2])]);

  // Eight carpals in two rows: scaphoid, lunate, triquetrum and pisiform; trapezium, trapezoid,
  // capitate and hamate.
  const carpal = bone('#e3cca2');
  const carpals = [
    [[-0.42, -1.5, 0], [0.28, 0.2, 0.2], 0.5],
    [[-0.03, -1.52, 0], [0.22, 0.2, 0.2], 0],
    [[0.34, -1.45, 0], [0.2, 0.18, 0.18], -0.3],
    [[0.55, -1.42, -0.14], [0.12, 0.12, 0.12], 0],
    [[-0.62, -0.98, 0], [0.2, 0.18, 0.18], 0.4],
    [[-0.3, -0.92, 0.02], [0.16, 0.17, 0.16], 0],
    [[0.02, -0.98, 0.02], [0.19, 0.27, 0.19], 0],
    [[0.38, -0.95, 0], [0.2, 0.24, 0.19], -0.2],
  ].map(([at, s, rz]) => mesh(new THREE.SphereGeometry(1, 20, 14), carpal, at, [0, 0, rz], s));
  part('carpals', carpals);

  // Metacarpals 2 to 5 fan out from the distal row; each finger's phalanges carry on their line.
  const meta = bone('#ecdcb9');
  const fingers = [
    { base: [-0.4, -0.66], head: [-0.56, 1.52], lengths: [1.2, 0.74, 0.52] },
    { base: [-0.04, -0.64], head: [-0.08, 1.62], lengths: [1.3, 0.84, 0.56] },
    { base: [0.26, -0.68], head: [0.34, 1.45], lengths: [1.22, 0.8, 0.54] },
    { base: [0.5, -0.74], head: [0.72, 1.12], lengths: [0.98, 0.6, 0.48] },
  ];
  const rows = { proximal_phalanges: [], middle_phalanges: [], distal_phalanges: [] };
  const names = Object.keys(rows);
  const rowMaterials = [bone('#eee0c2'), bone('#e8d5b0'), bone('#e4cea6')];
  fingers.forEach((f, k) => {
    part(`metacarpal_${k + 2}`, long([...f.base, 0], [...f.head, 0], 0.13, meta, 0.5, 0.5));
    const spread = [-0.12, -0.03, 0.06, 0.15][k];
    let dir = unit(f.head[0] - f.base[0] + spread, f.head[1] - f.base[1]);
    let at = along([...f.head, 0], dir, 0.16);
    f.lengths.forEach((len, s) => {
      const end = along(at, dir, len);
      rows[names[s]].push(...long(at, end, 0.12 - s * 0.016, rowMaterials[s], s === 2 ? 0.2 : 0.4, 0.45));
      at = along(end, dir, 0.12 - s * 0.02);
      dir = unit(dir[0] + spread * 0.15, dir[1]);
    });
  });
  for (const name of names) part(name, rows[name]);

  // The thumb: its metacarpal on the trapezium, angled away, then its two phalanges.
  const thumbDir = unit(-0.62, 1);
  const mc1Base = [-0.76, -0.72, 0.04];
  const mc1Head = along(mc1Base, thumbDir, 1.15);
  part('metacarpal_1', long(mc1Base, mc1Head, 0.15, meta, 0.45, 0.45));
  const thumb = bone('#efd9b0');
  const p1Start = along(mc1Head, thumbDir, 0.17);
  const p1End = along(p1Start, unit(-0.45, 1), 0.85);
  const p2Start = along(p1End, unit(-0.4, 1), 0.13);
  part('thumb', [...long(p1Start, p1End, 0.13, thumb, 0.4, 0.45), ...long(p2Start, along(p2Start, unit(-0.35, 1), 0.62), 0.11, thumb, 0.2, 0.45)]);

  kit.merge(root);
  return kit.center(root);
});
