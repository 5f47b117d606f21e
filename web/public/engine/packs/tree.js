// An apple tree on a disc of turf: the trunk in its ridged bark, roots spreading under the turf,
// branches forking up into a lumpy green canopy dotted with leaves and red apples.
window.twhqPack('tree', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const part = kit.parts(root);
  const { mesh, sweep } = kit;
  const V = (x, y, z) => new THREE.Vector3(x, y, z);
  let seed = 11;
  const rand = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const cylinder = (r0, r1, h, material, x = 0, y = 0, z = 0, segments = 20) =>
    mesh(new THREE.CylinderGeometry(r0, r1, h, segments).translate(x, y, z), material);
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

const wood = mat('#7a5536', 0.85);
const barkBrown = mat('#4d3423', 0.95);
const branchWood = mat('#6e4b30', 0.85);
const rootWood = mat('#8a6444', 0.9);
const foliage = mat('#3f8a3a', 0.8, 0, { flatShading: true });
const foliageDark = mat('#2f7032', 0.8, 0, { flatShading: true });
const leafGreen = mat('#6cb84a', 0.6, 0, { side: THREE.DoubleSide });
const apple = mat('#d2322c', 0.35);
const twig = mat('#5a3d26', 0.8);
const turf = mat('#5d9e3f', 0.9);
const soil = mat('#6a4a32', 0.95);

// Turf: a round of grass over a layer of soil; the roots run over it and dive in near its rim.
root.add(mesh(new THREE.CylinderGeometry(2.5, 2.5, 0.08, 48).translate(0, -0.04, 0), turf),
  mesh(new THREE.CylinderGeometry(2.5, 2.4, 0.22, 48).translate(0, -0.19, 0), soil));

// Trunk: a slightly leaning column that flares at the foot.
const trunkRadius = (t) => 0.3 + 0.18 * Math.pow(1 - t, 3) + 0.06 * (1 - t);
const trunkLine = [V(0, -0.1, 0), V(0.05, 1.0, 0.02), V(-0.05, 2.1, -0.03), V(0.02, 3.1, 0)];
part('trunk', mesh(sweep(trunkLine, trunkRadius, 24, 20), wood));

// Bark: dark ridges running up the trunk's surface.
const trunkCurve = new THREE.CatmullRomCurve3(trunkLine);
const ridges = [];
for (let k = 0; k < 16; k++) {
  const a = (k / 16) * Math.PI * 2 + rand() * 0.2;
  const pts = [];
  for (let i = 0; i <= 8; i++) {
    const t = 0.02 + (i / 8) * 0.93;
    const c = trunkCurve.getPointAt(t);
    const r = trunkRadius(t) + 0.005;
    const w = a + Math.sin(t * 9 + k) * 0.06;
    pts.push(V(c.x + Math.cos(w) * r, c.y, c.z + Math.sin(w) * r));
  }
  ridges.push(mesh(sweep(pts, (t) => 0.045 - 0.015 * t, 16, 5), barkBrown));
}
part('bark', ...ridges);

// Roots: thick roots leaving the flare, running out over the turf and down into the soil.
const roots = [];
for (let k = 0; k < 7; k++) {
  const a = (k / 7) * Math.PI * 2 + 0.3;
  const c = Math.cos(a);
  const s = Math.sin(a);
  const far = 1.95 + rand() * 0.25;
  roots.push(mesh(sweep([V(c * 0.2, 0.3, s * 0.2), V(c * 0.55, 0.1, s * 0.55), V(c * 1.3, 0.05, s * 1.3), V(c * far, -0.12, s * far), V(c * far * 1.08, -0.55, s * far * 1.08)], (t) => 0.17 * Math.pow(1 - t, 1.5) + 0.03, 24, 8), rootWood));
  const b = a + 0.5;
  roots.push(mesh(sweep([V(c * 0.9, 0.03, s * 0.9), V(Math.cos(b) * 1.4, 0.01, Math.sin(b) * 1.4), V(Math.cos(b) * 1.9, -0.2, Math.sin(b) * 1.9)], (t) => 0.06 * (1 - t) + 0.02, 12, 6), rootWood));
}
part('roots', ...roots);

// Branches: five limbs forking out of the trunk's top, each with two side shoots.
const limbs = [];
const tips = [];
const top = V(0.02, 3.0, 0);
for (let k = 0; k < 5; k++) {
  const a = (k / 5) * Math.PI * 2 + 0.5;
  const c = Math.cos(a);
  const s = Math.sin(a);
  const spread = 1.5 + rand() * 0.4;
  const end = V(c * spread, 4.8 + rand() * 0.6, s * spread);
  const start = V(c * 0.12, 2.55 + k * 0.1, s * 0.12);
  limbs.push(mesh(sweep([start, V(c * 0.6, 3.5, s * 0.6), end], (t) => 0.2 * (1 - t) + 0.05, 16, 8), branchWood));
  tips.push(end);
  for (const side of [-1, 1]) {
    const b = a + side * 0.55;
    const from = V(c * 0.75, 3.7, s * 0.75);
    const to = V(Math.cos(b) * (spread + 0.6), 4.3 + rand() * 0.6, Math.sin(b) * (spread + 0.6));
    limbs.push(mesh(sweep([from, from.clone().lerp(to, 0.5).add(V(0, 0.2, 0)), to], (t) => 0.08 * (1 - t) + 0.03, 10, 6), branchWood));
    tips.push(to);
  }
}
limbs.push(mesh(sweep([V(0, 2.9, 0), V(0.1, 3.8, 0.05), V(0, 5.3, 0)], (t) => 0.18 * (1 - t) + 0.05, 12, 8), branchWood));
tips.push(V(0, 5.6, 0));
part('branches', ...limbs);

// Canopy: lumpy clusters of foliage round the branch tips, leaving gaps between them.
const lump = (r, centre) => {
  const g = new THREE.IcosahedronGeometry(r, 2);
  const p = g.attributes.position;
  for (let i = 0; i < p.count; i++) {
    const v = V(p.getX(i), p.getY(i), p.getZ(i));
    const wobble = 1 + 0.12 * Math.sin(v.x * 4.1 + centre.x) * Math.sin(v.y * 3.7 + centre.y) * Math.sin(v.z * 4.3 + centre.z) + 0.06 * Math.sin(v.x * 9 + v.z * 7);
    v.multiplyScalar(wobble);
    v.y *= 0.85;
    p.setXYZ(i, v.x + centre.x, v.y + centre.y, v.z + centre.z);
  }
  g.computeVertexNormals();
  return g;
};
const clusters = [];
const centres = [];
tips.forEach((tip, i) => {
  const r = i === tips.length - 1 ? 1.25 : 0.8 + rand() * 0.3;
  const c = tip.clone().add(V(0, 0.25, 0));
  centres.push([c, r]);
  clusters.push(mesh(lump(r, c), i % 3 === 0 ? foliageDark : foliage));
});
part('canopy', ...clusters);

// Leaves and fruit sit on the outside of the clusters, facing outwards.
const onSurface = (minUp) => {
  for (;;) {
    const [c, r] = centres[Math.floor(rand() * centres.length)];
    const d = V(rand() * 2 - 1, rand() * 2 - 1, rand() * 2 - 1);
    if (d.lengthSq() > 1 || d.lengthSq() < 0.05) continue;
    d.normalize();
    if (d.y < minUp) continue;
    return [c.clone().add(d.clone().multiplyScalar(r * 0.98).multiply(V(1, 0.85, 1))), d];
  }
};
const leaves = [];
const leafShape = (u) => Math.sin(Math.PI * Math.pow(u, 0.65));
for (let i = 0; i < 140; i++) {
  const [p, d] = onSurface(-0.6);
  const g = blade(0.34, 0.12, { cup: 0.2, bend: 0.1, shape: leafShape, rows: 5, cols: 2 });
  const q = new THREE.Quaternion().setFromUnitVectors(V(0, 1, 0), d.clone().add(V(rand() - 0.5, rand() - 0.5, rand() - 0.5)).normalize());
  leaves.push(mesh(g.applyQuaternion(q).translate(p.x, p.y, p.z), leafGreen));
}
part('leaves', ...leaves);

const fruit = [];
for (let i = 0; i < 14; i++) {
  const [p, d] = onSurface(-0.7);
  const at = p.add(d.multiplyScalar(0.12)).add(V(0, -0.1, 0));
  fruit.push(mesh(new THREE.SphereGeometry(0.17, 16, 12).scale(1, 0.9, 1).translate(at.x, at.y, at.z), apple));
  fruit.push(cylinder(0.015, 0.015, 0.12, twig, at.x, at.y + 0.19, at.z, 5));
}
part('fruit', ...fruit);

  kit.merge(root);

  return kit.center(root);
});
