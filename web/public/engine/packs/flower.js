// A flowering plant in the textbook way: five pink petals over five green sepals, a ring of
// stamens (filaments with their anthers) round the pistil (ovary, style and stigma), on a stem
// with two leaves. The flower head leans a little towards the viewer so that its middle shows.
window.twhqPack('flower', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const part = kit.parts(root);
  const { mesh, lathe, sweep } = kit;
  const V = (x, y, z) => new THREE.Vector3(x, y, z);
  // A thin leaf-like sheet along +y from its base: width(u) across x, cupped towards +z by cup,
  // bent back along its length by bend (all in units of its length); color(u, v), when given,
  // paints it with vertex colours.
  const blade = (length, width, { cup = 0.15, bend = 0.2, shape = (u) => Math.sin(Math.PI * Math.pow(u, 0.7)), rows = 14, cols = 8, color = null } = {}) => {
    const positions = [];
    const colors = [];
    const indices = [];
    for (let i = 0; i <= rows; i++) {
      const u = i / rows;
      const w = width * shape(u);
      for (let j = 0; j <= cols; j++) {
        const v = (j / cols) * 2 - 1;
        positions.push(v * w, u * length, cup * v * v * w - bend * u * u * length);
        if (color) colors.push(...color(u, v));
      }
    }
    for (let i = 0; i < rows; i++)
      for (let j = 0; j < cols; j++) {
        const a = i * (cols + 1) + j;
        indices.push(a, a + 1, a + cols + 1, a + 1, a + cols + 2, a + cols + 1);
      }
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
    if (color) geometry.setAttribute('color', new THREE.Float32BufferAttribute(colors, 3));
    geometry.setIndex(indices);
    geometry.computeVertexNormals();
    return geometry;
  };

const pink = mat('#ffffff', 0.5, 0, { side: THREE.DoubleSide, vertexColors: true });
const leafGreen = mat('#4a9a3e', 0.55, 0, { side: THREE.DoubleSide });
const stemGreen = mat('#5aa346', 0.55);
const sepalGreen = mat('#3f8a36', 0.55, 0, { side: THREE.DoubleSide });
const pale = mat('#f4ecd8', 0.5);
const pollen = mat('#f2b21b', 0.6);
const ovaryGreen = mat('#8cc152', 0.45);
const styleGreen = mat('#cde39a', 0.45);
const stigmaYellow = mat('#e4e04a', 0.5);

// Every piece of the flower head is built upright about the y axis, then leaned by the same turn.
const lean = new THREE.Matrix4().makeRotationAxis(V(1, 0, -1).normalize(), 0.38);
const head = (geometry) => geometry.applyMatrix4(lean);
// A sheet standing at angle a round the axis, leaning out by tilt from upright.
const around = (geometry, a, tilt, r = 0, y = 0) =>
  head(geometry.rotateX(-tilt).translate(0, 0, -r).rotateY(-a - Math.PI / 2).translate(0, y, 0));

const petalShape = (u) => Math.pow(Math.sin(Math.PI * Math.pow(u, 0.72)), 0.75) * (1 - 0.12 * Math.exp(-Math.pow((u - 1) * 9, 2)));
// Petal colour: a pale yellow throat, pink over most of the petal, deeper at the tip and edges.
const throat = new THREE.Color('#fbe7a1');
const rose = new THREE.Color('#ee6aa7');
const deep = new THREE.Color('#c93a82');
const petalColor = (u, v) => {
  const c = throat.clone().lerp(rose, Math.min(1, u * 3.2));
  return c.lerp(deep, Math.max(0, u - 0.55) * 1.3 + Math.abs(v) * 0.25).toArray();
};
const petals = [];
for (let i = 0; i < 5; i++) {
  const a = (i / 5) * Math.PI * 2;
  petals.push(mesh(around(blade(1.9, 0.78, { cup: 0.28, bend: 0.22, shape: petalShape, rows: 18, cols: 10, color: petalColor }), a, 0.95, 0.12, 0.12), pink));
}
part('petals', ...petals);

const sepals = [];
for (let i = 0; i < 5; i++) {
  const a = ((i + 0.5) / 5) * Math.PI * 2;
  sepals.push(mesh(around(blade(0.95, 0.26, { cup: 0.2, bend: 0.15 }), a, 1.3, 0.1, 0.02), sepalGreen));
}
part('sepals', ...sepals);

// Stamens: slender filaments curving up and out, each carrying its anther.
const stamens = part('stamens');
const filaments = new THREE.Group();
filaments.name = 'filaments';
const anthers = new THREE.Group();
anthers.name = 'anthers';
stamens.add(filaments, anthers);
for (let i = 0; i < 8; i++) {
  const a = (i / 8) * Math.PI * 2 + 0.2;
  const c = Math.cos(a);
  const s = Math.sin(a);
  const reach = 0.62 + (i % 2) * 0.08;
  const height = 1.3 + (i % 2) * 0.12;
  const tip = V(c * reach, height, s * reach);
  filaments.add(mesh(head(sweep([V(c * 0.24, 0.12, s * 0.24), V(c * 0.38, 0.7, s * 0.38), tip], 0.022, 16, 6)), pale));
  const anther = new THREE.CapsuleGeometry(0.055, 0.16, 4, 10).rotateX(Math.PI / 2).rotateY(-a).translate(tip.x, tip.y + 0.05, tip.z);
  anthers.add(mesh(head(anther), pollen));
}

// Pistil: the swollen ovary at the middle, the style rising from it and the sticky stigma on top.
const pistil = part('pistil');
const named = (name, ...objects) => {
  const group = new THREE.Group();
  group.name = name;
  for (const o of objects) group.add(o);
  pistil.add(group);
  return group;
};
named('ovary', mesh(head(lathe(Array.from({ length: 13 }, (_, i) => {
  const u = i / 12;
  return [Math.sin(Math.PI * u) * 0.24 + 0.05 * (1 - u), 0.04 + u * 0.5];
}), 28)), ovaryGreen));
named('style', mesh(head(sweep([V(0, 0.5, 0), V(0.02, 1.0, 0), V(0, 1.55, 0.01)], (t) => 0.05 - 0.015 * t, 14, 8)), styleGreen));
named('stigma', ...[0, 1, 2].map((k) => {
  const a = (k / 3) * Math.PI * 2;
  return mesh(head(new THREE.SphereGeometry(0.075, 14, 10).translate(Math.cos(a) * 0.06, 1.6, Math.sin(a) * 0.06)), stigmaYellow);
}), mesh(head(new THREE.SphereGeometry(0.07, 14, 10).translate(0, 1.63, 0)), stigmaYellow));

// Stem: a gently curving green stalk that swells into the receptacle under the flower.
part('stem',
  mesh(sweep([V(-0.2, -4.0, -0.12), V(-0.05, -2.5, 0.05), V(0.1, -1.0, 0), V(0, -0.05, 0)], (t) => 0.11 - 0.025 * t, 32, 10), stemGreen),
  mesh(head(new THREE.SphereGeometry(0.22, 20, 14).scale(1, 0.7, 1).translate(0, 0.02, 0)), stemGreen));

// Leaves: two long leaves with a midrib, leaving the stem on opposite sides.
const leafShape = (u) => Math.sin(Math.PI * Math.pow(u, 0.6));
const midrib = mat('#3a7f31', 0.6);
const leaf = (y, a, length) => {
  const turn = new THREE.Matrix4().makeRotationX(-1.0).premultiply(new THREE.Matrix4().makeRotationY(a)).setPosition(0.0, y, 0);
  const sheet = blade(length, 0.5, { cup: 0.35, bend: 0.28, shape: leafShape, rows: 18, cols: 8 }).applyMatrix4(turn);
  const rib = sweep(Array.from({ length: 6 }, (_, i) => {
    const u = i / 5;
    return V(0, u * length, 0.02 - 0.28 * u * u * length).applyMatrix4(turn);
  }), (t) => 0.03 * (1 - t) + 0.006, 12, 5);
  return [mesh(sheet, leafGreen), mesh(rib, midrib)];
};
part('leaves', ...leaf(-2.0, Math.PI * 0.2, 2.0), ...leaf(-2.9, Math.PI * 1.15, 2.2));

  kit.merge(root);

  return kit.center(root);
});
