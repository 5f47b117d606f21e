// A monarch butterfly with its wings spread: orange wing cells between black veins and borders
// with white spots, the furry body in head, thorax and abdomen, clubbed antennae, big eyes, the
// coiled proboscis under the head and six thin legs.
window.twhqPack('butterfly', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const part = kit.parts(root);
  const { mesh, sweep } = kit;
  const V = (x, y, z) => new THREE.Vector3(x, y, z);
  const ball = (r, material, x = 0, y = 0, z = 0, sx = 1, sy = 1, sz = 1, segments = 20) =>
    mesh(new THREE.SphereGeometry(r, segments, Math.ceil(segments * 0.7)).scale(sx, sy, sz).translate(x, y, z), material);

const black = mat('#17171a', 0.6, 0, { side: THREE.DoubleSide });
const orange = mat('#f08a1c', 0.55, 0, { side: THREE.DoubleSide });
const paleOrange = mat('#f6ab45', 0.55, 0, { side: THREE.DoubleSide });
const white = mat('#f4f1ea', 0.6, 0, { side: THREE.DoubleSide });
const bodyBlack = mat('#2a2627', 0.8);
const dots = mat('#e9e4da', 0.7);
const eyeMat = mat('#3b2f2a', 0.2, 0.1);
const feeler = mat('#4a4447', 0.5);

// The body lies along z with the head to +z; the wings spread along ±x, raised a little.
// A wing is an outline r(θ) about its root: cells between veins fan out from the root, the
// black border runs round the edge and white spots sit in the border.
const wing = (outline, from, to, cells, tint) => {
  const at = (a, k) => {
    const r = outline(a) * k;
    return new THREE.Vector2(Math.cos(a) * r, Math.sin(a) * r);
  };
  const pieces = [];
  const edge = [new THREE.Vector2(0, 0)];
  for (let i = 0; i <= 48; i++) edge.push(at(from + ((to - from) * i) / 48, 1));
  pieces.push(mesh(new THREE.ShapeGeometry(new THREE.Shape(edge)), black));
  const step = (to - from) / cells;
  for (let c = 0; c < cells; c++) {
    const a0 = from + c * step + 0.028;
    const a1 = from + (c + 1) * step - 0.028;
    const pts = [at(a0, 0.1), at((a0 + a1) / 2, 0.08), at(a1, 0.1)];
    for (let i = 0; i <= 6; i++) pts.push(at(a1 - ((a1 - a0) * i) / 6, 0.83 - 0.05 * Math.sin((i / 6) * Math.PI)));
    pts.reverse();
    pieces.push(mesh(new THREE.ShapeGeometry(new THREE.Shape(pts)).translate(0, 0, 0.004), c % 3 === 1 ? paleOrange : tint));
    for (const k of [0.87, 0.94]) {
      const p = at(from + (c + 0.5) * step, k);
      pieces.push(mesh(new THREE.CircleGeometry(0.035 + (k === 0.87 ? 0.015 : 0), 10).translate(p.x, p.y, 0.006), white));
    }
  }
  return pieces;
};
// Angles run from the body's side (0) towards the tail (positive) or the head (negative).
const foreOutline = (a) => {
  const u = Math.min(1, Math.max(0, (a + 0.85) / 1.6));
  return 2.4 * (0.35 + 0.65 * Math.pow(Math.sin(Math.PI * Math.pow(u, 0.7)), 0.5));
};
const hindOutline = (a) => {
  const u = Math.min(1, Math.max(0, (a - 0.45) / 1.55));
  return 1.7 * (0.4 + 0.6 * Math.pow(Math.sin(Math.PI * u), 0.6));
};
// The wing's sheet is drawn in the xy plane with y towards the tail; it is laid flat, mirrored
// for the left side, raised by the lift and moved to its root beside the thorax.
const sides = (build, z0, dy) => [1, -1].flatMap((side) => build().map((m) => {
  m.geometry.rotateX(-Math.PI / 2);
  if (side < 0) {
    // The mirror turns the sheet's faces over: swap each triangle's winding back.
    m.geometry.scale(-1, 1, 1);
    const index = m.geometry.index.array;
    for (let i = 0; i < index.length; i += 3) [index[i + 1], index[i + 2]] = [index[i + 2], index[i + 1]];
  }
  m.geometry.rotateZ(side * 0.3).translate(side * 0.08, 0.05 + dy, z0);
  return m;
}));
part('forewings', ...sides(() => wing(foreOutline, -0.85, 0.75, 8, orange), 0.3, 0));
part('hindwings', ...sides(() => wing(hindOutline, 0.45, 2.0, 6, orange), 0.05, -0.02));

// Body: the thorax behind the head, the long tapering abdomen, all furry black with white dots.
part('thorax', ball(0.2, bodyBlack, 0, 0.08, 0.2, 1, 1, 1.7), ...[-1, 1].map((s) => ball(0.03, dots, s * 0.12, 0.2, 0.32)));
const abdomen = [mesh(sweep([V(0, 0.08, -0.05), V(0, 0.06, -0.6), V(0, 0.02, -1.2), V(0, -0.02, -1.55)], (t) => 0.15 * Math.sin(Math.PI * (0.25 + t * 0.75)) + 0.02, 20, 12), bodyBlack)];
for (let i = 0; i < 6; i++) abdomen.push(ball(0.022, dots, 0.1, 0.09, -0.3 - i * 0.2), ball(0.022, dots, -0.1, 0.09, -0.3 - i * 0.2));
part('abdomen', ...abdomen);
part('head', ball(0.15, bodyBlack, 0, 0.1, 0.58, 1, 0.9, 0.9), ball(0.02, dots, 0, 0.22, 0.62), ball(0.02, dots, 0.06, 0.19, 0.68), ball(0.02, dots, -0.06, 0.19, 0.68));
part('eyes', ball(0.085, eyeMat, 0.11, 0.12, 0.64, 1, 1, 1, 18), ball(0.085, eyeMat, -0.11, 0.12, 0.64, 1, 1, 1, 18));

// Antennae: two long thin feelers ending in clubs.
const antennae = [];
for (const s of [-1, 1]) {
  const tip = V(s * 0.55, 0.75, 1.75);
  antennae.push(mesh(sweep([V(s * 0.05, 0.2, 0.66), V(s * 0.25, 0.45, 1.15), tip], 0.022, 16, 6), feeler));
  antennae.push(ball(0.06, feeler, tip.x, tip.y, tip.z, 1, 1, 1.8, 12));
}
part('antennae', ...antennae);

// Proboscis: the feeding tube, coiled like a watch spring under the head.
const coil = [];
for (let i = 0; i <= 40; i++) {
  const a = (i / 40) * Math.PI * 4.2;
  const r = 0.11 * (1 - i / 48);
  coil.push(V(0, -0.02 - Math.sin(a) * r - 0.1, 0.72 + Math.cos(a) * r * 0.9 + 0.05));
}
part('proboscis', mesh(sweep(coil.reverse(), 0.012, 60, 5), mat('#4a3a2a', 0.6)));

// Legs: three pairs of thin jointed legs under the thorax.
const legs = [];
for (const s of [-1, 1])
  for (let k = 0; k < 3; k++) {
    const z = 0.35 - k * 0.15;
    const knee = V(s * 0.38, -0.05, z + 0.12 - k * 0.12);
    const foot = V(s * 0.55, -0.42, z + 0.3 - k * 0.3);
    legs.push(mesh(sweep([V(s * 0.08, -0.02, z), knee, foot], 0.014, 12, 5), bodyBlack));
  }
part('legs', ...legs);

// Resting with its wings open, the butterfly leans its back towards the viewer so that the
// wings' pattern faces the default view.
const present = (model) => {
  model.quaternion.setFromAxisAngle(V(1, 0, -1).normalize(), 0.45);
  const holder = new THREE.Group();
  holder.add(model);
  return holder;
};

  kit.merge(root);

  return present(kit.center(root));
});
