// A loudspeaker: a woofer in its wooden cabinet, the side panel cut away so that the basket, the
// magnet, the spider and the voice coil behind the cone can be seen.
window.twhqPack('speaker', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const part = kit.parts(root);
  const { mesh, lathe, sweep } = kit;
  const V = (x, y, z) => new THREE.Vector3(x, y, z);
  const box = (w, h, d, material, x = 0, y = 0, z = 0) => mesh(new THREE.BoxGeometry(w, h, d).translate(x, y, z), material);

const wood = mat('#8c5d38', 0.65);
const baffleWood = mat('#6f4728', 0.7);
const lining = mat('#3a3430', 0.95);
const rubber = mat('#2a2b2f', 0.85);
const coneGrey = mat('#959ba3', 0.55, 0, { side: THREE.DoubleSide });
const capDark = mat('#34373d', 0.4);
const cast = mat('#6d737b', 0.4, 0.6, { side: THREE.DoubleSide });
const ferrite = mat('#3b3d42', 0.7);
const steel = mat('#c3c7cc', 0.3, 0.6);
const copperWire = mat('#c8773f', 0.35, 0.55);
const cloth = mat('#d4b46a', 0.9, 0, { side: THREE.DoubleSide });

// Cabinet: back, top, bottom and left walls in wood, the front baffle with the woofer's hole and
// a small tweeter above it; the right-hand wall is left off to show the inside.
const W = 3.4;
const H = 4.6;
const D = 2.8;
const t = 0.14;
const wy = -0.55;
const baffle = new THREE.Shape();
baffle.moveTo(-W / 2, -H / 2);
baffle.lineTo(W / 2, -H / 2);
baffle.lineTo(W / 2, H / 2);
baffle.lineTo(-W / 2, H / 2);
baffle.lineTo(-W / 2, -H / 2);
const hole = new THREE.Path();
hole.absarc(0, wy, 1.32, 0, Math.PI * 2, true);
baffle.holes.push(hole);
const port = new THREE.Path();
port.absarc(-0.95, -1.85, 0.18, 0, Math.PI * 2, true);
baffle.holes.push(port);
part('cabinet',
  mesh(new THREE.ExtrudeGeometry(baffle, { depth: t, bevelEnabled: false, curveSegments: 48 }).translate(0, 0, D / 2 - t), baffleWood),
  box(W, H, t, wood, 0, 0, -D / 2 + t / 2),
  box(W, t, D, wood, 0, H / 2 - t / 2, 0),
  box(W, t, D, wood, 0, -H / 2 + t / 2, 0),
  box(t, H, D, wood, -W / 2 + t / 2, 0, 0),
  box(W - 2 * t - 0.02, H - 2 * t - 0.02, 0.04, lining, 0, 0, -D / 2 + t + 0.02),
  box(0.04, H - 2 * t - 0.02, D - 2 * t, lining, -W / 2 + t + 0.02, 0, 0),
  mesh(new THREE.TorusGeometry(0.42, 0.07, 10, 36).translate(0, 1.45, D / 2 + 0.04), rubber),
  mesh(new THREE.SphereGeometry(0.3, 24, 12, 0, Math.PI * 2, 0, Math.PI / 2).rotateX(Math.PI / 2).scale(1, 1, 0.55).translate(0, 1.45, D / 2), capDark),
  mesh(new THREE.CylinderGeometry(0.18, 0.18, 0.7, 20, 1, true).rotateX(Math.PI / 2).translate(-0.95, -1.85, D / 2 - 0.35), lining));

// The driver's parts are built along +z from the baffle's front face, then moved into place.
const front = D / 2;
const driver = (geometry) => geometry.rotateX(Math.PI / 2).translate(0, wy, front);

// Basket: the cast frame, its front flange, the spokes back to the magnet and their rear ring.
const flange = driver(lathe([[1.3, 0.02], [1.48, 0.02], [1.48, -0.03], [1.3, -0.03], [1.3, 0.02]], 64));
const spokes = [];
for (let i = 0; i < 6; i++) {
  const a = (i / 6) * Math.PI * 2 + Math.PI / 6;
  const from = V(Math.cos(a) * 1.36, wy + Math.sin(a) * 1.36, front - 0.05);
  const mid = V(Math.cos(a) * 1.05, wy + Math.sin(a) * 1.05, front - 0.85);
  const to = V(Math.cos(a) * 0.75, wy + Math.sin(a) * 0.75, front - 1.12);
  spokes.push(mesh(sweep([from, mid, to], 0.05, 10, 6, 2.2), cast));
}
part('basket', mesh(flange, cast), ...spokes,
  mesh(driver(lathe([[0.62, -1.1], [0.82, -1.1], [0.82, -1.15], [0.62, -1.15], [0.62, -1.1]], 48)), cast));

// Surround: the soft rubber roll round the cone's rim.
part('surround', mesh(driver(lathe(Array.from({ length: 13 }, (_, i) => {
  const a = (i / 12) * Math.PI;
  return [1.2 - Math.cos(a) * 0.1, -0.02 + Math.sin(a) * 0.09];
}), 64)), rubber));

// Cone: a shallow curved paper cone from the coil up to the surround.
const coneProfile = [];
for (let i = 0; i <= 12; i++) {
  const u = i / 12;
  coneProfile.push([0.32 + u * 0.8, -0.78 + Math.pow(u, 0.8) * 0.74]);
}
part('cone', mesh(driver(lathe(coneProfile, 64)), coneGrey));

// Dust cap: the dome over the middle of the cone.
part('dust_cap', mesh(driver(new THREE.SphereGeometry(0.5, 32, 10, 0, Math.PI * 2, 0, 0.75).scale(1, 0.8, 1).translate(0, -0.78 - 0.5 * 0.8 * Math.cos(0.75) + 0.02, 0)), capDark));

// Spider: the corrugated cloth ring that centres the coil.
const spider = [];
for (let i = 0; i <= 40; i++) {
  const u = i / 40;
  spider.push([0.33 + u * 0.5, -0.92 + Math.sin(u * Math.PI * 6) * 0.025]);
}
part('spider', mesh(driver(lathe(spider, 56)), cloth));

// Voice coil: copper winding on its former, reaching down into the magnet gap.
part('voice_coil', mesh(driver(new THREE.CylinderGeometry(0.31, 0.31, 0.5, 40, 1, true).translate(0, -1.06, 0)), copperWire),
  mesh(driver(new THREE.CylinderGeometry(0.305, 0.305, 0.2, 40, 1, true).translate(0, -0.9, 0)), cloth));

// Magnet: the ferrite ring between its steel top and back plates, and the pole piece.
part('magnet',
  mesh(driver(new THREE.CylinderGeometry(0.95, 0.95, 0.34, 48).translate(0, -1.4, 0)), ferrite),
  mesh(driver(new THREE.CylinderGeometry(0.9, 0.9, 0.08, 48).translate(0, -1.19, 0)), steel),
  mesh(driver(new THREE.CylinderGeometry(0.92, 0.92, 0.08, 48).translate(0, -1.61, 0)), steel),
  mesh(driver(new THREE.CylinderGeometry(0.27, 0.27, 0.5, 32).translate(0, -1.4, 0)), steel));

  kit.merge(root);

  return kit.center(root);
});
