// A patch of coral reef on a sandy seabed: a grooved brain coral, a staghorn branching coral, a
// purple sea fan, a pink sea anemone with its clownfish, tube and barrel sponges, a few reef
// fish and a green sea turtle gliding over it all.
window.twhqPack('coral_reef', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const part = kit.parts(root);
  const { mesh, lathe, sweep } = kit;
  const V = (x, y, z) => new THREE.Vector3(x, y, z);
  let seed = 11;
  const rand = () => (seed = (seed * 16807) % 2147483647) / 2147483647;

const sand = mat('#d8c08e', 0.95);
const rock = mat('#8c8577', 0.9, 0, { flatShading: true });
const brain = mat('#d4a542', 0.8);
const staghorn = mat('#e0785a', 0.7);
const fanPurple = mat('#a4407f', 0.7);
const anemonePink = mat('#f08bb2', 0.55);
const anemoneTip = mat('#b65cd6', 0.5);
const column = mat('#d9688d', 0.6);
const spongeOrange = mat('#eea23a', 0.9);
const spongeInside = mat('#a8601c', 0.95);
const barrelPurple = mat('#7e5a9b', 0.9);
const clown = mat('#f47a20', 0.45);
const whiteBand = mat('#f7f4ee', 0.45);
const blackEdge = mat('#1d1d22', 0.5);
const tangBlue = mat('#2f6fd6', 0.4);
const tangYellow = mat('#f2cf2a', 0.45);
const shell = mat('#7a5a34', 0.55);
const scute = mat('#5a4024', 0.55);
const plastron = mat('#d9cc96', 0.7);
const turtleSkin = mat('#8c9a5e', 0.7);
const eyeBlack = mat('#111111', 0.2);

// Seabed: a round of sand in low ripples, with a few rocks.
const bed = new THREE.CircleGeometry(3.4, 72, 0, Math.PI * 2).rotateX(-Math.PI / 2);
{
  const p = bed.attributes.position;
  for (let i = 0; i < p.count; i++) {
    const x = p.getX(i);
    const z = p.getZ(i);
    const r = Math.hypot(x, z);
    p.setY(i, 0.05 * Math.sin(x * 2.2 + Math.sin(z * 1.3)) + 0.04 * Math.cos(z * 2.8) - 0.25 * Math.pow(r / 3.4, 4));
  }
  bed.computeVertexNormals();
}
const rocks = [];
for (const [x, z, r] of [[-2.6, -0.9, 0.45], [-0.2, -2.7, 0.35], [2.6, 0.5, 0.32], [0.6, 2.4, 0.3], [0.3, 0.1, 0.3], [-1.4, 2.5, 0.25]])
  rocks.push(mesh(new THREE.DodecahedronGeometry(r, 0).scale(1.3, 0.7, 1).translate(x, r * 0.3, z), rock));
part('seabed', mesh(bed, sand), mesh(new THREE.CylinderGeometry(3.4, 3.25, 0.3, 72).translate(0, -0.4, 0), sand), ...rocks);

// Brain coral: a dome covered in winding ridges and grooves.
const dome = new THREE.SphereGeometry(1.05, 96, 48, 0, Math.PI * 2, 0, Math.PI / 2);
{
  const p = dome.attributes.position;
  for (let i = 0; i < p.count; i++) {
    const v = V(p.getX(i), p.getY(i), p.getZ(i));
    const groove = Math.abs(Math.sin(9 * v.x + 2.2 * Math.sin(7 * v.z) + 1.5 * Math.sin(5 * v.y)));
    v.multiplyScalar(1 + 0.05 * groove);
    p.setXYZ(i, v.x * 1.05, v.y * 0.72, v.z);
  }
  dome.computeVertexNormals();
}
part('brain_coral', mesh(dome.translate(-0.5, -0.05, 1.5), brain));

// Branching coral: a staghorn thicket, each branch forking two or three times.
const branches = [];
const grow = (from, dir, length, radius, depth) => {
  const to = from.clone().add(dir.clone().multiplyScalar(length));
  branches.push(mesh(sweep([from, from.clone().lerp(to, 0.5).add(V((rand() - 0.5) * 0.1, 0, (rand() - 0.5) * 0.1)), to], (t) => radius * (1 - 0.35 * t), 6, 7), staghorn));
  if (depth === 0) {
    branches.push(mesh(new THREE.SphereGeometry(radius * 0.65, 8, 6).translate(to.x, to.y, to.z), staghorn));
    return;
  }
  const forks = depth > 1 ? 3 : 2;
  for (let k = 0; k < forks; k++) {
    const d = dir.clone().add(V(rand() - 0.5, 0.25 + rand() * 0.3, rand() - 0.5).multiplyScalar(0.9)).normalize();
    grow(to, d, length * 0.78, radius * 0.72, depth - 1);
  }
};
for (let k = 0; k < 6; k++) {
  const a = (k / 6) * Math.PI * 2;
  grow(V(0.5 + Math.cos(a) * 0.3, -0.05, -2.0 + Math.sin(a) * 0.3), V(Math.cos(a) * 0.45, 1, Math.sin(a) * 0.45).normalize(), 0.75, 0.13, 3);
}
part('branching_coral', ...branches);

// Fan coral: a sea fan, a flat lattice of fine branches spread across the current.
const fan = [];
const fanAt = new THREE.Matrix4().makeRotationY(Math.PI / 4).setPosition(-1.9, -0.05, -0.9);
const twigs = [];
const fork2d = (x, y, a, length, radius, depth) => {
  const x1 = x + Math.sin(a) * length;
  const y1 = y + Math.cos(a) * length;
  twigs.push([x, y, x1, y1, radius]);
  if (depth === 0) return;
  fork2d(x1, y1, a - 0.32 - rand() * 0.15, length * 0.8, radius * 0.78, depth - 1);
  fork2d(x1, y1, a + 0.32 + rand() * 0.15, length * 0.8, radius * 0.78, depth - 1);
};
fork2d(0, 0, 0, 0.7, 0.08, 6);
for (const [x0, y0, x1, y1, r] of twigs)
  fan.push(mesh(sweep([V(x0, y0, 0), V((x0 + x1) / 2, (y0 + y1) / 2, 0.02), V(x1, y1, 0)], r, 4, 5).applyMatrix4(fanAt), fanPurple));
// Cross links between neighbouring twig ends make the net.
const ends = twigs.filter((t) => t[4] < 0.03).map((t) => V(t[2], t[3], 0));
for (let i = 0; i < ends.length; i++)
  for (let j = i + 1; j < ends.length; j++) {
    const d = ends[i].distanceTo(ends[j]);
    if (d > 0.08 && d < 0.35 && rand() < 0.6) fan.push(mesh(sweep([ends[i], ends[j]], 0.012, 2, 4).applyMatrix4(fanAt), fanPurple));
  }
part('fan_coral', ...fan);

// Sea anemone: a fleshy column crowned with waving tentacles tipped in violet.
const anemone = [mesh(lathe([[0, 0], [0.5, 0], [0.42, 0.3], [0.45, 0.55], [0.55, 0.62], [0, 0.62]], 32).translate(1.5, -0.02, 0.7), column)];
const tips = [];
for (let ring = 0; ring < 3; ring++)
  for (let k = 0; k < 16; k++) {
    const a = (k / 16) * Math.PI * 2 + ring * 0.2;
    const r0 = 0.18 + ring * 0.13;
    const base = V(1.5 + Math.cos(a) * r0, 0.6, 0.7 + Math.sin(a) * r0);
    const out = 0.25 + ring * 0.25;
    const tip = base.clone().add(V(Math.cos(a) * out + (rand() - 0.5) * 0.2, 0.55 + (2 - ring) * 0.15, Math.sin(a) * out + (rand() - 0.5) * 0.2));
    const mid = base.clone().lerp(tip, 0.5).add(V(0, 0.12, 0));
    anemone.push(mesh(sweep([base, mid, tip], (t) => 0.055 - 0.035 * t, 10, 6), anemonePink));
    tips.push(mesh(new THREE.SphereGeometry(0.035, 8, 6).translate(tip.x, tip.y, tip.z), anemoneTip));
  }
part('sea_anemone', ...anemone, ...tips);

// Sponges: three orange tube sponges with open mouths and a purple barrel sponge.
const sponges = [];
const tube = (x, z, r, h, lean, outerMat, innerMat) => {
  const g = lathe([[r * 0.9, 0], [r, h * 0.5], [r * 1.1, h], [r * 0.8, h], [r * 0.7, h * 0.4], [0, h * 0.35]], 28);
  g.rotateZ(lean).translate(x, -0.05, z);
  const inner = new THREE.CircleGeometry(r * 0.75, 24).rotateX(-Math.PI / 2).translate(0, h * 0.6, 0).rotateZ(lean).translate(x, -0.05, z);
  sponges.push(mesh(g, outerMat), mesh(inner, innerMat));
};
tube(-2.1, 0.3, 0.24, 1.5, 0.1, spongeOrange, spongeInside);
tube(-1.75, 0.65, 0.2, 1.1, -0.25, spongeOrange, spongeInside);
tube(-2.35, 0.75, 0.17, 0.85, 0.35, spongeOrange, spongeInside);
tube(1.9, -1.0, 0.48, 1.0, 0, barrelPurple, mat('#4a3260', 0.95));
part('sponges', ...sponges);

// Fish: clownfish by the anemone and a small school of blue tangs, all heading round the reef.
const fishParts = [];
const fish = (at, heading, kind) => {
  const turn = new THREE.Matrix4().makeRotationY(heading).setPosition(at);
  const add = (g, m) => fishParts.push(mesh(g.applyMatrix4(turn), m));
  const body = kind === 'clown' ? clown : tangBlue;
  const len = kind === 'clown' ? 0.28 : 0.34;
  add(new THREE.SphereGeometry(1, 18, 12).scale(len, len * 0.55, len * 0.3), body);
  const tail = new THREE.Shape();
  tail.moveTo(-len * 0.85, 0);
  tail.lineTo(-len * 1.45, len * 0.42);
  tail.quadraticCurveTo(-len * 1.3, 0, -len * 1.45, -len * 0.42);
  tail.lineTo(-len * 0.85, 0);
  add(new THREE.ExtrudeGeometry(tail, { depth: 0.02, bevelEnabled: false }).translate(0, 0, -0.01), kind === 'clown' ? clown : tangYellow);
  const dorsal = new THREE.Shape();
  dorsal.moveTo(len * 0.45, len * 0.4);
  dorsal.quadraticCurveTo(0, len * 0.85, -len * 0.7, len * 0.3);
  dorsal.lineTo(len * 0.45, len * 0.4);
  add(new THREE.ExtrudeGeometry(dorsal, { depth: 0.015, bevelEnabled: false }).translate(0, 0, -0.0075), kind === 'clown' ? clown : tangBlue);
  if (kind === 'clown')
    for (const [start, width] of [[0.55, 0.22], [1.35, 0.3], [2.5, 0.2]])
      add(new THREE.SphereGeometry(1.04, 18, 4, 0, Math.PI * 2, start, width).rotateZ(Math.PI / 2).scale(len, len * 0.55, len * 0.3), whiteBand);
  for (const s of [1, -1]) add(new THREE.SphereGeometry(0.03, 8, 6).translate(len * 0.62, len * 0.12, s * len * 0.2), eyeBlack);
};
fish(V(2.2, 1.3, 0.9), 0.9, 'clown');
fish(V(1.2, 1.5, 1.5), -2.3, 'clown');
fish(V(-0.2, 1.6, 2.4), 0.3, 'tang');
fish(V(0.3, 1.9, 2.7), 0.35, 'tang');
fish(V(-0.6, 2.05, 2.8), 0.25, 'tang');
fish(V(-1.0, 1.25, -0.2), 2.4, 'tang');
part('fish', ...fishParts);

// Sea turtle: a domed shell in plates over a pale underside, head forward, long front flippers
// raised in a stroke and short rear ones.
const turtleAt = new THREE.Matrix4().makeRotationY(0.75).multiply(new THREE.Matrix4().makeRotationZ(0.1)).multiply(new THREE.Matrix4().makeScale(1.3, 1.3, 1.3)).setPosition(1.0, 3.0, -0.5);
const turtle = [];
const tAdd = (g, m) => turtle.push(mesh(g.applyMatrix4(turtleAt), m));
tAdd(new THREE.SphereGeometry(1, 32, 16, 0, Math.PI * 2, 0, Math.PI / 2).scale(0.95, 0.38, 0.72), shell);
tAdd(new THREE.CylinderGeometry(1, 1, 0.1, 32).scale(0.93, 1, 0.7).translate(0, -0.03, 0), plastron);
for (const [x, z, r] of [[0.35, 0, 0.2], [0, 0, 0.22], [-0.35, 0, 0.2], [0.2, 0.38, 0.16], [-0.2, 0.38, 0.16], [0.2, -0.38, 0.16], [-0.2, -0.38, 0.16]]) {
  const y = 0.38 * Math.sqrt(Math.max(0, 1 - (x / 0.95) ** 2 - (z / 0.72) ** 2));
  const n = V(x / 0.9, 0.38 * 2.2, z / 0.5).normalize();
  const plate = new THREE.CylinderGeometry(r, r, 0.04, 6).applyQuaternion(new THREE.Quaternion().setFromUnitVectors(V(0, 1, 0), n));
  tAdd(plate.translate(x, y, z), scute);
}
tAdd(new THREE.SphereGeometry(0.2, 16, 12).scale(1.3, 0.85, 0.9).translate(1.12, 0.05, 0), turtleSkin);
tAdd(new THREE.CylinderGeometry(0.12, 0.15, 0.3, 12).rotateZ(Math.PI / 2).translate(0.9, 0.02, 0), turtleSkin);
for (const s of [1, -1]) tAdd(new THREE.SphereGeometry(0.035, 8, 6).translate(1.28, 0.11, s * 0.12), eyeBlack);
const flipper = (length, width) => {
  const f = new THREE.Shape();
  f.moveTo(0, -width * 0.4);
  f.quadraticCurveTo(length * 0.5, width, length, width * 0.2);
  f.quadraticCurveTo(length * 0.6, -width * 0.2, 0, -width * 0.4);
  return new THREE.ExtrudeGeometry(f, { depth: 0.04, bevelEnabled: true, bevelThickness: 0.02, bevelSize: 0.02, bevelSegments: 1 });
};
for (const s of [1, -1]) {
  tAdd(flipper(1.1, 0.35).rotateY(s * 1.9).rotateX(s * 0.25).translate(0.45, 0.0, s * 0.55), turtleSkin);
  tAdd(flipper(0.45, 0.2).rotateY(s * 2.6).translate(-0.7, -0.02, s * 0.4), turtleSkin);
}
part('sea_turtle', ...turtle);

  kit.merge(root);

  return kit.center(root);
});
