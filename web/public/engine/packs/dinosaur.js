// A Tyrannosaurus rex striding along +x: its huge skull with the lower jaw dropped to show the
// teeth, a thick S-shaped neck, the deep body balanced over two powerful legs by the long tail,
// the tiny two-fingered arms and three-toed clawed feet. Olive above, pale below, with stripes.
window.twhqPack('dinosaur', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const part = kit.parts(root);
  const { mesh, sweep } = kit;
  const V = (x, y, z) => new THREE.Vector3(x, y, z);

const skin = mat('#ffffff', 0.75, 0, { vertexColors: true });
const toothWhite = mat('#f2ecd8', 0.35);
const claw = mat('#3a332b', 0.45);
const eyeGold = mat('#e0a526', 0.3);
const mouthRed = mat('#7a2a2a', 0.8);
const dark = new THREE.Color('#5b6b32');
const stripe = new THREE.Color('#44522a');
const pale = new THREE.Color('#c9bf8c');
const skinColor = (along, a, stripes = true) => {
  const up = Math.sin(a);
  const c = pale.clone().lerp(dark, THREE.MathUtils.smoothstep(up, -0.55, 0.1));
  if (stripes && up > 0.2 && Math.sin(along * 14) > 0.55) c.lerp(stripe, 0.7);
  return c.toArray();
};
// Pieces that are not hulls take the same colouring from the way their surface faces.
const paint = (g) => {
  if (!g.attributes.normal) g.computeVertexNormals();
  const n = g.attributes.normal;
  const colors = [];
  for (let i = 0; i < n.count; i++) colors.push(...skinColor(0, Math.asin(Math.max(-1, Math.min(1, n.getY(i)))), false));
  g.setAttribute('color', new THREE.Float32BufferAttribute(colors, 3));
  return g;
};
// A hull along a curve for t in [ta, tb]: its section at t is a rounded box of half-width w,
// reach ht above the curve and hb below it (n above 2 squares it off); its up side stays up.
const hull = (curve, ta, tb, segments, section, around = 28) => {
  const positions = [];
  const colors = [];
  const indices = [];
  const up = V(0, 1, 0);
  for (let i = 0; i <= segments; i++) {
    const t = ta + ((tb - ta) * i) / segments;
    const p = curve.getPointAt(t);
    const tangent = curve.getTangentAt(t);
    const side = new THREE.Vector3().crossVectors(tangent, up).normalize();
    const normal = new THREE.Vector3().crossVectors(side, tangent).normalize();
    const { w, ht, hb, n = 2 } = section(t);
    for (let j = 0; j <= around; j++) {
      const a = (j / around) * Math.PI * 2;
      const c = Math.cos(a);
      const s = Math.sin(a);
      const cz = Math.sign(c) * Math.pow(Math.abs(c), 2 / n) * w;
      const sy = Math.sign(s) * Math.pow(Math.abs(s), 2 / n) * (s > 0 ? ht : hb);
      positions.push(p.x + side.x * cz + normal.x * sy, p.y + side.y * cz + normal.y * sy, p.z + side.z * cz + normal.z * sy);
      colors.push(...skinColor(t * 3, a));
    }
  }
  for (let i = 0; i < segments; i++)
    for (let j = 0; j < around; j++) {
      const a = i * (around + 1) + j;
      const b = a + around + 1;
      indices.push(a, b, a + 1, b, b + 1, a + 1);
    }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  g.setAttribute('color', new THREE.Float32BufferAttribute(colors, 3));
  g.setIndex(indices);
  g.computeVertexNormals();
  return g;
};
// Smooth steps between [t, value] knots.
const knots = (list) => (t) => {
  for (let i = 0; i + 1 < list.length; i++) {
    const [t0, v0] = list[i];
    const [t1, v1] = list[i + 1];
    if (t <= t1) return v0 + (v1 - v0) * THREE.MathUtils.smootherstep(t, t0, t1);
  }
  return list[list.length - 1][1];
};

// The spine from the tail's tip to the back of the skull.
const spine = new THREE.CatmullRomCurve3([V(-5.6, 2.0, 0.3), V(-4.2, 2.6, 0.15), V(-2.6, 3.2, 0), V(-1.0, 3.55, 0), V(0.6, 3.6, 0), V(1.7, 3.75, 0), V(2.35, 4.25, 0), V(2.55, 4.85, 0), V(2.9, 5.2, 0)]);
const girth = knots([[0, 0.03], [0.2, 0.32], [0.42, 0.85], [0.58, 1.15], [0.72, 1.05], [0.82, 0.62], [0.92, 0.5], [1, 0.55]]);
const section = (t) => {
  const r = girth(t);
  return { w: r * 0.78, ht: r * 0.95, hb: r * (t > 0.45 && t < 0.8 ? 1.15 : 1.0) };
};
const T_HIP = 0.44;
const T_NECK = 0.8;
part('tail', mesh(hull(spine, 0, T_HIP, 50, section), skin));
part('body', mesh(hull(spine, T_HIP, T_NECK, 30, section), skin));
part('neck', mesh(hull(spine, T_NECK, 1, 18, section), skin));

// Skull and jaws are built along +x from the skull's back, then turned a little nose-down and
// set on the neck. The lower jaw hangs open from its hinge.
const headAt = new THREE.Matrix4().makeRotationZ(-0.12).setPosition(2.7, 5.15, 0);
const skullLine = new THREE.CatmullRomCurve3([V(0, 0, 0), V(0.9, -0.02, 0), V(1.9, -0.1, 0)]);
const skullSection = knots([[0, 0.58], [0.35, 0.55], [0.85, 0.34], [0.97, 0.26], [1, 0.05]]);
const skull = hull(skullLine, 0, 1, 30, (t) => ({ w: skullSection(t) * 0.85, ht: skullSection(t) * 1.05, hb: 0.16 + 0.06 * (1 - t), n: 2.6 }));
const brows = [1, -1].map((s) => mesh(paint(new THREE.SphereGeometry(0.13, 12, 8).scale(1.6, 0.7, 1).translate(0.55, 0.42, s * 0.4).applyMatrix4(headAt)), skin));
const eyes = [1, -1].map((s) => mesh(new THREE.SphereGeometry(0.075, 12, 8).translate(0.52, 0.26, s * 0.44).applyMatrix4(headAt), eyeGold));
part('skull', mesh(skull.applyMatrix4(headAt), skin), ...brows, ...eyes,
  mesh(new THREE.BoxGeometry(1.3, 0.05, 0.48).translate(0.95, -0.16, 0).applyMatrix4(headAt), mouthRed));

const jawAt = new THREE.Matrix4().makeRotationZ(-0.32).setPosition(0.12, -0.18, 0).premultiply(headAt);
const jawLine = new THREE.CatmullRomCurve3([V(0, 0, 0), V(0.9, -0.05, 0), V(1.72, 0.0, 0)]);
const jawSection = knots([[0, 0.5], [0.5, 0.4], [0.95, 0.26], [1, 0.08]]);
part('jaws', mesh(hull(jawLine, 0, 1, 24, (t) => ({ w: jawSection(t) * 0.85, ht: 0.05, hb: 0.32 - 0.15 * t, n: 2.6 })).applyMatrix4(jawAt), skin),
  mesh(new THREE.BoxGeometry(1.1, 0.04, 0.36).translate(0.8, 0.03, 0).applyMatrix4(jawAt), mouthRed));

// Teeth: long curved teeth down the upper jaw and up the lower one.
const teeth = [];
for (let i = 0; i < 9; i++) {
  const u = 0.3 + i * 0.075;
  const x = u * 1.9;
  const half = skullSection(u) * 0.85 * 0.9;
  const length = 0.2 - i * 0.01;
  for (const s of [1, -1]) {
    teeth.push(mesh(new THREE.ConeGeometry(0.045, length, 6).rotateX(Math.PI).translate(x, -0.16 - length / 2 - 0.1 * u * 0, s * half).applyMatrix4(headAt), toothWhite));
    const lx = 0.35 + i * 0.14;
    const lhalf = jawSection(lx / 1.72) * 0.85 * 0.88;
    teeth.push(mesh(new THREE.ConeGeometry(0.04, length * 0.8, 6).translate(lx, 0.05 + length * 0.4, s * lhalf).applyMatrix4(jawAt), toothWhite));
  }
}
part('teeth', ...teeth);

// Arms: tiny arms under the chest, each with two clawed fingers.
const arms = [];
for (const s of [1, -1]) {
  const shoulder = V(2.05, 3.75, s * 0.6);
  const elbow = V(2.35, 3.25, s * 0.78);
  const wrist = V(2.75, 3.35, s * 0.72);
  arms.push(mesh(paint(sweep([shoulder, elbow.clone().lerp(shoulder, 0.5).add(V(0, 0, s * 0.05)), elbow, wrist], (t) => 0.15 - 0.07 * t, 16, 8)), skin));
  for (const k of [-1, 1])
    arms.push(mesh(sweep([wrist, wrist.clone().add(V(0.12, -0.02, k * 0.05)), wrist.clone().add(V(0.2, -0.12, k * 0.06))], (t) => 0.04 * (1 - t) + 0.008, 8, 5), claw));
}
part('arms', ...arms);

// Legs: a heavy thigh, the shin and the long upright foot bone; one leg forward, one back.
const legs = [];
const feet = [];
for (const s of [1, -1]) {
  const dx = s * 0.45;
  const hip = V(-0.55 + dx, 3.15, s * 0.78);
  const knee = V(0.25 + dx, 2.05, s * 0.92);
  const ankle = V(-0.35 + dx, 0.85, s * 0.88);
  const toes = V(-0.05 + dx, 0.22, s * 0.86);
  legs.push(mesh(paint(sweep([hip.clone().add(V(-0.2, 0.3, 0)), hip, knee.clone().lerp(hip, 0.4), knee], (t) => 0.7 - 0.32 * t, 16, 14)), skin));
  legs.push(mesh(paint(sweep([knee, knee.clone().lerp(ankle, 0.5), ankle], (t) => 0.36 - 0.14 * t, 12, 12)), skin));
  legs.push(mesh(paint(sweep([ankle, ankle.clone().lerp(toes, 0.5), toes], (t) => 0.22 - 0.06 * t, 10, 10)), skin));
  // Feet: three forward toes ending in claws and a small dewclaw behind.
  for (const k of [-1, 0, 1]) {
    const a = k * 0.38;
    const tip = toes.clone().add(V(Math.cos(a) * (k === 0 ? 0.75 : 0.6), -0.12, Math.sin(a) * 0.6));
    feet.push(mesh(paint(sweep([toes, toes.clone().lerp(tip, 0.5).add(V(0, 0.02, 0)), tip], (t) => 0.15 - 0.07 * t, 10, 10)), skin));
    feet.push(mesh(new THREE.ConeGeometry(0.07, 0.24, 8).rotateZ(-Math.PI / 2 - 0.35).translate(tip.x + 0.1, tip.y - 0.03, tip.z), claw));
  }
  feet.push(mesh(paint(sweep([toes, toes.clone().add(V(-0.22, 0.05, 0)), toes.clone().add(V(-0.35, -0.05, 0))], (t) => 0.08 - 0.04 * t, 8, 8)), skin));
  feet.push(mesh(paint(new THREE.SphereGeometry(0.22, 14, 10).scale(1.2, 0.8, 1).translate(toes.x, toes.y, toes.z)), skin));
}
part('legs', ...legs);
part('feet', ...feet);

  kit.merge(root);

  return kit.center(root);
});
