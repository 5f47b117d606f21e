// An African elephant facing +x: a big grey body on four pillar legs with toenails, the domed
// head with its wrinkled trunk hanging and curling, ivory tusks, wide flapping ears, small eyes
// and a thin tail with its tuft.
window.twhqPack('elephant', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const part = kit.parts(root);
  const { mesh, lathe, sweep } = kit;
  const V = (x, y, z) => new THREE.Vector3(x, y, z);
  const ball = (r, material, x = 0, y = 0, z = 0, sx = 1, sy = 1, sz = 1, segments = 20) =>
    mesh(new THREE.SphereGeometry(r, segments, Math.ceil(segments * 0.7)).scale(sx, sy, sz).translate(x, y, z), material);

const hide = mat('#8f8c88', 0.92);
const hideDark = mat('#77736f', 0.92);
const earInside = mat('#a58f8a', 0.9, 0, { side: THREE.DoubleSide });
const ivory = mat('#efe6cf', 0.35);
const nail = mat('#d9cfb8', 0.6);
const eyeDark = mat('#1a1412', 0.25);
const tuft = mat('#2b2522', 0.95);

// Body: a great barrel, higher at the shoulders, with a lower belly.
part('body', ball(1.0, hide, 0, 2.8, 0, 2.05, 1.2, 1.2, 40), ball(1.0, hide, 0.9, 3.05, 0, 1.0, 0.95, 1.05, 28), ball(1.0, hide, -0.9, 2.85, 0, 1.05, 0.95, 1.1, 28));

// Legs: thick columns widening into round feet, each with three toenails at the front.
const leg = (x, z, forward, thickness) => {
  const column = lathe([[0, 0], [0.47, 0], [0.5, 0.08], [0.44, 0.3], [0.41, 0.9], [0.42, 1.35], [0.47, 1.9], [0.55, 2.4], [0, 2.5]].map(([r, y]) => [r * thickness, y]), 28);
  column.rotateZ(-forward).translate(x, 0, z);
  const pieces = [mesh(column, hide)];
  for (let k = -1; k <= 1; k++) {
    const a = k * 0.55;
    pieces.push(ball(0.13, nail, x + Math.cos(a) * 0.45 * thickness + 0.0, 0.1, z + Math.sin(a) * 0.45 * thickness, 1, 0.7, 1.1, 12));
  }
  return pieces;
};
part('front_legs', ...leg(1.1, 0.62, 0.06, 1.08), ...leg(1.2, -0.62, -0.04, 1.08));
part('back_legs', ...leg(-1.25, 0.6, -0.05, 1.0), ...leg(-1.1, -0.6, 0.07, 1.0));

// Head: the domed skull in front of the shoulders, its forehead high.
part('head', ball(1.0, hide, 2.25, 3.35, 0, 0.95, 1.0, 0.9, 32), ball(0.6, hide, 2.55, 3.85, 0, 1, 0.8, 1.15, 24), ball(0.55, hide, 2.75, 2.85, 0, 1, 1, 1.1, 24));

// Trunk: hanging from the face, ringed with wrinkles, its tip curling forward.
const trunkLine = [V(2.95, 3.2, 0), V(3.3, 2.6, 0), V(3.45, 1.8, 0), V(3.4, 1.0, 0), V(3.5, 0.55, 0), V(3.8, 0.45, 0), V(3.9, 0.7, 0)];
part('trunk', mesh(sweep(trunkLine, (t) => (0.42 - 0.3 * t) * (1 + 0.05 * Math.sin(t * 90)), 90, 16), hide));

// Tusks: two ivory tusks curving forward, down and up again.
const tusks = [];
for (const s of [-1, 1])
  tusks.push(mesh(sweep([V(2.95, 2.75, s * 0.36), V(3.3, 2.35, s * 0.46), V(3.75, 2.2, s * 0.44), V(4.1, 2.45, s * 0.3)], (t) => 0.11 * (1 - t) + 0.012, 24, 12), ivory));
part('tusks', ...tusks);

// Ears: wide flat ears hanging from the sides of the head, swept out towards the back.
const ear = new THREE.Shape();
ear.moveTo(0, 0.55);
ear.bezierCurveTo(-0.8, 1.1, -1.8, 0.9, -1.85, 0.0);
ear.bezierCurveTo(-1.9, -0.9, -1.1, -1.6, -0.55, -1.75);
ear.bezierCurveTo(-0.25, -1.5, -0.25, -0.9, 0, -0.6);
ear.lineTo(0, 0.55);
const earGeometry = new THREE.ExtrudeGeometry(ear, { depth: 0.06, bevelEnabled: true, bevelThickness: 0.04, bevelSize: 0.05, bevelSegments: 2, curveSegments: 16 });
const ears = [];
for (const s of [-1, 1]) {
  const g = earGeometry.clone().translate(0, 0, -0.03).rotateY(s * 0.55).translate(2.05, 3.35, s * 0.72);
  ears.push(mesh(g, hideDark));
  const inner = new THREE.ShapeGeometry(ear, 16).scale(0.8, 0.8, 1).translate(-0.12, -0.02, s * -0.08).rotateY(s * 0.55).translate(2.05, 3.35, s * 0.72);
  ears.push(mesh(inner, earInside));
}
part('ears', ...ears);

// Eyes: small dark eyes low on the sides of the head, in front of the ears.
part('eyes', ball(0.085, eyeDark, 2.82, 3.35, 0.6, 1, 1, 1, 14), ball(0.085, eyeDark, 2.82, 3.35, -0.6, 1, 1, 1, 14));

// Tail: a thin rope from the rump with a dark tuft at its end.
part('tail', mesh(sweep([V(-2.0, 3.05, 0), V(-2.2, 2.6, 0.05), V(-2.25, 1.9, 0.1)], (t) => 0.07 - 0.035 * t, 16, 8), hide),
  mesh(new THREE.ConeGeometry(0.09, 0.35, 10).rotateX(Math.PI).translate(-2.25, 1.72, 0.1), tuft));

  kit.merge(root);

  return kit.center(root);
});
