// tidewick's own simplified bronchial tree, built from tubes, rings and shaped spheres (no scanned or
// downloaded data). Seen from the front (+z): the body's right lung's airways towards -x.
window.twhqPack('bronchial_tree', (THREE, tw, kit) => {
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
  const { taperedTube: tube } = kit;
  // A fixed sequence of pseudo-random numbers, so that the tree is the same every time.
  let seed = 7;
  const random = () => {
    seed = (seed * 16807) % 2147483647;
    return (seed - 1) / 2147483646;
  };
  const add = (a, d, l) => [a[0] + d[0] * l, a[1] + d[1] * l, a[2] + d[2] * l];
  const norm = (d) => {
    const l = Math.hypot(d[0], d[1], d[2]);
    return [d[0] / l, d[1] / l, d[2] / l];
  };
  const pipe = (a, b, r0, r1, material, segments = 8, radial = 12) => {
    const mid = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2];
    return [mesh(tube([a, mid, b], r0, r1, segments, radial), material), mesh(new THREE.SphereGeometry(r1, radial, 8), material, b)];
  };

  const cartilage = mat('#ece4d6', 0.5);
  const membrane = mat('#e3c4b9', 0.55);
  const lobarMat = mat('#c9dce6', 0.5);
  const segMat = mat('#9fc2dc', 0.5);
  const twigMat = mat('#7ea6cf', 0.55);

  // The larynx: the thyroid cartilage's two plates meeting in front, the cricoid ring, the epiglottis.
  const larynxMat = mat('#a9c5d8', 0.5);
  const plate = new THREE.Shape();
  plate.moveTo(0, 0);
  plate.lineTo(0.5, 0.04);
  plate.lineTo(0.52, 0.6);
  plate.quadraticCurveTo(0.25, 0.5, 0.02, 0.68);
  plate.closePath();
  const plateGeo = new THREE.ExtrudeGeometry(plate, { depth: 0.05, bevelEnabled: true, bevelThickness: 0.015, bevelSize: 0.015, bevelSegments: 1 });
  part('larynx', [
    mesh(plateGeo, larynxMat, [0, 3.45, 0.38], [0, Math.PI / 2 + 0.55, 0]),
    mesh(plateGeo, larynxMat, [0, 3.45, 0.38], [0, Math.PI / 2 - 0.55, 0], [1, 1, -1]),
    mesh(new THREE.TorusGeometry(0.3, 0.07, 10, 28), larynxMat, [0, 3.32, 0.05], [Math.PI / 2 - 0.15, 0, 0]),
    mesh(new THREE.SphereGeometry(0.22, 20, 12, 0, Math.PI * 2, 0, Math.PI / 2), larynxMat, [0, 4.1, 0.12], [-0.35, 0, 0], [1, 1.3, 0.3]),
  ]);

  // The trachea with its C-shaped rings of cartilage, open at the back.
  const trachea = [mesh(new THREE.CylinderGeometry(0.26, 0.26, 2.65, 24, 1, true), membrane, [0, 1.9, 0])];
  for (let y = 3.12; y > 0.7; y -= 0.16) {
    trachea.push(mesh(new THREE.TorusGeometry(0.275, 0.045, 8, 24, Math.PI * 1.6), cartilage, [0, y, 0], [Math.PI / 2, 0, Math.PI / 2 + Math.PI * 0.2]));
  }
  part('trachea', trachea);
  part('carina', [mesh(new THREE.SphereGeometry(0.2, 20, 14), mat('#d98b7f', 0.5), [0, 0.55, 0], null, [1.4, 0.7, 1.05])]);

  // The main bronchi: the right one shorter, wider and steeper than the left.
  const rightEnd = [-0.85, -0.15, 0];
  const leftEnd = [1.15, -0.05, -0.05];
  part('right_main_bronchus', pipe([-0.1, 0.62, 0], rightEnd, 0.22, 0.19, cartilage, 12, 16));
  part('left_main_bronchus', pipe([0.1, 0.62, 0], leftEnd, 0.2, 0.16, cartilage, 12, 16));

  // Lobar bronchi: three on the right (upper, middle, lower), two on the left (upper, lower).
  const lobes = [
    [rightEnd, [-0.7, 0.7, 0.1], 0.7, 0.13],
    [rightEnd, [-0.4, -0.5, 0.6], 0.6, 0.11],
    [rightEnd, [-0.25, -1, -0.15], 1.0, 0.13],
    [leftEnd, [0.55, 0.8, 0.1], 0.65, 0.12],
    [leftEnd, [0.25, -1, -0.1], 1.0, 0.13],
  ];
  const lobar = [];
  const lobeEnds = [];
  for (const [from, d, len, r] of lobes) {
    const dir = norm(d);
    const end = add(from, dir, len);
    lobar.push(...pipe(from, end, r, r * 0.85, lobarMat));
    lobeEnds.push([end, dir, r * 0.85]);
  }
  part('lobar_bronchi', lobar);

  // Segmental bronchi branch from each lobar one; the bronchioles divide again and again from them,
  // spreading into the space of the lung.
  const turn = (dir, amount) => norm([dir[0] + (random() - 0.5) * amount, dir[1] + (random() - 0.5) * amount, dir[2] + (random() - 0.5) * amount]);
  const segmental = [];
  const twigs = [];
  const grow = (from, dir, len, r, depth) => {
    const end = add(from, dir, len);
    twigs.push(mesh(tube([from, add(from, dir, len / 2), end], r, r * 0.8, 4, 6), twigMat));
    if (depth === 0) {
      twigs.push(mesh(new THREE.SphereGeometry(r * 1.6, 6, 4), twigMat, end));
      return;
    }
    for (let k = 0; k < 2; k++) grow(end, turn(dir, 1.1), len * 0.78, r * 0.8, depth - 1);
  };
  for (const [from, dir, r] of lobeEnds) {
    const count = 5;
    for (let k = 0; k < count; k++) {
      const d = turn(dir, 1.4);
      const len = 0.5 + random() * 0.3;
      const end = add(from, d, len);
      segmental.push(...pipe(from, end, r * 0.7, r * 0.55, segMat, 6, 10));
      grow(end, turn(d, 0.8), 0.3, 0.035, 4);
    }
  }
  part('segmental_bronchi', segmental);
  part('bronchioles', twigs);

  kit.merge(root);
  return kit.center(root);
});
