// A fly agaric toadstool with a quarter of its cap cut away to show the gills: red spotted cap,
// white stem with its ring and the cup-like volva at the foot, the white threads of mycelium in
// the soil below and spores drifting down from the gills.
window.twhqPack('mushroom', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const part = kit.parts(root);
  const { mesh, lathe, sweep } = kit;
  const V = (x, y, z) => new THREE.Vector3(x, y, z);
  let seed = 11;
  const rand = () => (seed = (seed * 16807) % 2147483647) / 2147483647;

const capRed = mat('#d7321f', 0.45);
const wart = mat('#f6f1e4', 0.7);
const flesh = mat('#f7efdc', 0.75, 0, { side: THREE.DoubleSide });
const gillCream = mat('#efe3c2', 0.8, 0, { side: THREE.DoubleSide });
const stemWhite = mat('#f1ece0', 0.7);
const ringWhite = mat('#f8f4ea', 0.7, 0, { side: THREE.DoubleSide });
const volvaCream = mat('#e3d5b6', 0.85, 0, { side: THREE.DoubleSide });
const threadWhite = mat('#f3f0ea', 0.8);
const soilBrown = mat('#5e4330', 0.95);
const sporeTan = mat('#fff6d8', 0.5, 0, { emissive: '#5a5030', emissiveIntensity: 0.5 });

const stemTop = 3.0;
const capR = 2.0;
// Cap profile in [radius, height]: over the dome to the rim, then back along the underside.
const capProfile = [];
for (let i = 0; i <= 16; i++) {
  const a = (i / 16) * (Math.PI / 2) * 1.08;
  capProfile.push([Math.sin(a) * capR, stemTop + 0.35 + Math.cos(a) * 1.0]);
}
capProfile.push([capR * 0.97, stemTop + 0.18], [capR * 0.8, stemTop + 0.2], [0.6, stemTop + 0.42], [0.3, stemTop + 0.5], [0, stemTop + 0.52]);
// The cut-away quarter faces the viewer: the lathe leaves out the quarter between +z and +x.
const cutStart = Math.PI / 2;
const cutLength = Math.PI * 1.5;
const flat = (turn) => {
  const shape = new THREE.Shape(capProfile.map(([r, y]) => new THREE.Vector2(r, y)));
  return new THREE.ShapeGeometry(shape).rotateY(turn);
};
const warts = [];
for (let i = 0; i < 38; i++) {
  const a = cutStart + 0.12 + rand() * (cutLength - 0.24);
  const b = 0.15 + rand() * 0.95;
  const r = Math.sin(b) * capR;
  const y = stemTop + 0.35 + Math.cos(b) * 1.0;
  const n = V(Math.sin(b) * Math.sin(a) / capR, Math.cos(b) / 1.0, Math.sin(b) * Math.cos(a) / capR).normalize();
  const g = new THREE.SphereGeometry(0.08 + rand() * 0.07, 10, 6).scale(1, 0.45, 1);
  g.applyQuaternion(new THREE.Quaternion().setFromUnitVectors(V(0, 1, 0), n));
  warts.push(mesh(g.translate(r * Math.sin(a), y, r * Math.cos(a)), wart));
}
part('cap', mesh(lathe(capProfile.slice(0, 17), 64, cutStart, cutLength), capRed),
  mesh(lathe(capProfile.slice(16), 64, cutStart, cutLength), flesh),
  mesh(flat(0), flesh), mesh(flat(-Math.PI / 2), flesh), ...warts);

// Gills: thin radial plates hanging under the cap, from the stem out to the rim.
const gills = [];
for (let i = 0; i < 60; i++) {
  const a = cutStart + ((i + 0.5) / 60) * cutLength;
  const inner = i % 2 ? 0.45 : 0.75;
  const shape = new THREE.Shape();
  shape.moveTo(inner, stemTop + 0.46 - (inner - 0.3) * 0.2);
  shape.lineTo(capR * 0.93, stemTop + 0.2);
  shape.quadraticCurveTo(capR * 0.6, stemTop - 0.05, inner, stemTop + 0.3);
  gills.push(mesh(new THREE.ShapeGeometry(shape, 6).rotateY(a - Math.PI / 2), gillCream));
}
part('gills', ...gills);

// Stem: a tall white stalk, a little thicker at the bottom.
part('stem', mesh(lathe([[0, 0.2], [0.42, 0.2], [0.38, 1.0], [0.3, 2.2], [0.3, stemTop + 0.45], [0, stemTop + 0.45]], 40), stemWhite));

// Ring: the skirt that hangs from the upper stem.
part('ring', mesh(lathe([[0.3, 2.6], [0.5, 2.45], [0.62, 2.2], [0.6, 2.12], [0.3, 2.4]], 40), ringWhite));

// Volva: the torn cup left round the stem's foot.
const volva = [];
for (let i = 0; i <= 10; i++) {
  const u = i / 10;
  volva.push([0.45 + Math.sin(u * Math.PI * 0.6) * 0.22, -0.05 + u * 0.65 + (i === 10 ? 0 : 0)]);
}
const lip = [];
for (let k = 0; k < 7; k++) {
  const a = (k / 7) * Math.PI * 2;
  const g = new THREE.ConeGeometry(0.2, 0.2, 8, 1, true).translate(0, 0.68, 0);
  g.translate(Math.sin(a) * 0.58, 0, Math.cos(a) * 0.58);
  lip.push(mesh(g, volvaCream));
}
part('volva', mesh(lathe(volva, 40), volvaCream), ...lip);

// Mycelium: fine white threads branching out over and through the soil round the foot.
root.add(mesh(new THREE.CylinderGeometry(2.3, 2.2, 0.16, 48).translate(0, -0.04, 0), soilBrown));
const threads = [mesh(new THREE.TorusGeometry(0.7, 0.03, 6, 40).rotateX(Math.PI / 2).translate(0, 0.04, 0), threadWhite)];
for (let k = 0; k < 14; k++) {
  const a = (k / 14) * Math.PI * 2 + rand() * 0.3;
  const far = 1.2 + rand() * 0.9;
  const pts = [V(0, 0, 0)];
  for (let i = 1; i <= 4; i++) {
    const u = i / 4;
    pts.push(V(Math.cos(a + (rand() - 0.5) * 0.5) * far * u, 0.05 - (i % 2) * 0.04, Math.sin(a + (rand() - 0.5) * 0.5) * far * u));
  }
  threads.push(mesh(sweep(pts, (t) => 0.035 * (1 - t) + 0.01, 14, 5), threadWhite));
  const from = pts[2];
  const b = a + (rand() - 0.5) * 1.6;
  threads.push(mesh(sweep([from, from.clone().add(V(Math.cos(b) * 0.4, 0.0, Math.sin(b) * 0.4)), from.clone().add(V(Math.cos(b) * 0.8, 0.03, Math.sin(b) * 0.8))], 0.012, 8, 4), threadWhite));
}
part('mycelium', ...threads);

// Spores: a faint dust falling from the gills.
const spores = [];
for (let i = 0; i < 90; i++) {
  const a = rand() * Math.PI * 2;
  const r = 0.6 + rand() * 1.3;
  spores.push(mesh(new THREE.SphereGeometry(0.028, 6, 4).translate(Math.sin(a) * r, stemTop - 0.1 - rand() * 1.8, Math.cos(a) * r), sporeTan));
}
part('spores', ...spores);

  kit.merge(root);

  return kit.center(root);
});
