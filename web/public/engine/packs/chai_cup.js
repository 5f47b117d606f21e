// A cup of hot milky chai on its saucer: a white china cup with a painted band and gold rim,
// its looped handle, the tea inside, curls of steam rising and a teaspoon resting on the saucer.
window.twhqPack('chai_cup', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const part = kit.parts(root);
  const { mesh, lathe, sweep } = kit;
  const V = (x, y, z) => new THREE.Vector3(x, y, z);
  let seed = 11;
  const rand = () => (seed = (seed * 16807) % 2147483647) / 2147483647;

const china = mat('#f6f3ee', 0.25);
const band = mat('#2f7d8c', 0.35);
const goldRim = mat('#d8b25a', 0.25, 0.6);
const teaBrown = mat('#b27a45', 0.25);
const foam = mat('#d9b48a', 0.4);
const steamMat = mat('#ffffff', 0.9, 0, { transparent: true, opacity: 0.35, depthWrite: false });
const silver = mat('#d7dbe0', 0.2, 0.7);

// Saucer: a shallow dish with a raised well for the cup and a foot ring.
const saucer = [[0, 0.04], [0.9, 0.04], [1.0, 0.02], [1.1, 0.0], [1.16, 0.06], [1.75, 0.2], [2.05, 0.32], [2.1, 0.36], [2.02, 0.37], [1.7, 0.27], [1.1, 0.14], [0.95, 0.13], [0.0, 0.13]];
part('saucer', mesh(lathe(saucer, 64), china), mesh(new THREE.TorusGeometry(2.06, 0.022, 6, 80).rotateX(Math.PI / 2).translate(0, 0.365, 0), goldRim));

// Cup: a tulip-shaped bowl on a short foot, its wall with thickness, the band and the gold lip.
const R = 1.2;
const outer = [[0, 0.14], [0.5, 0.14], [0.55, 0.2], [0.5, 0.28], [0.72, 0.45], [1.0, 0.8], [1.15, 1.3], [R, 1.8], [R + 0.02, 1.95]];
const inner = [[R - 0.06, 1.95], [R - 0.08, 1.8], [1.07, 1.3], [0.92, 0.8], [0.62, 0.5], [0, 0.42]];
part('cup', mesh(lathe([...outer, ...inner], 64), china),
  mesh(lathe([[1.135, 1.18], [1.172, 1.45], [1.18, 1.52], [1.14, 1.25], [1.135, 1.18]], 64), band),
  mesh(new THREE.TorusGeometry(R - 0.02, 0.028, 6, 80).rotateX(Math.PI / 2).translate(0, 1.96, 0), goldRim));

// Handle: a loop on the cup's side with a thumb rest on top.
const handle = [V(1.12, 1.62, 0), V(1.55, 1.75, 0), V(1.82, 1.45, 0), V(1.7, 1.0, 0), V(1.32, 0.75, 0), V(1.02, 0.78, 0)];
part('handle', mesh(sweep(handle, (t) => 0.09 - 0.02 * Math.sin(Math.PI * t), 32, 12, 0.75), china),
  mesh(new THREE.SphereGeometry(0.11, 14, 10).scale(1.3, 0.5, 1).translate(1.5, 1.79, 0), china));

// Tea: the milky brown surface just below the rim, with a few bubbles at its edge.
const bubbles = [];
for (let i = 0; i < 22; i++) {
  const a = rand() * Math.PI * 2;
  const r = 0.85 + rand() * 0.22;
  bubbles.push(mesh(new THREE.SphereGeometry(0.035 + rand() * 0.03, 8, 6).scale(1, 0.5, 1).translate(Math.cos(a) * r, 1.72, Math.sin(a) * r), foam));
}
part('tea', mesh(new THREE.CylinderGeometry(1.105, 1.0, 0.1, 64).translate(0, 1.67, 0), teaBrown), ...bubbles);

// Steam: three soft, widening wisps curling up from the tea.
const wisps = [];
for (let k = 0; k < 3; k++) {
  const a = (k / 3) * Math.PI * 2 + 0.4;
  const pts = [];
  for (let i = 0; i <= 8; i++) {
    const u = i / 8;
    const sway = Math.sin(u * Math.PI * 2.2 + k * 2) * 0.28;
    pts.push(V(Math.cos(a) * 0.45 + sway, 1.8 + u * 2.4, Math.sin(a) * 0.45 + sway * 0.6));
  }
  wisps.push(mesh(sweep(pts, (t) => (0.05 + 0.14 * t * (1 - 0.6 * t)) * (1 - THREE.MathUtils.smoothstep(t, 0.75, 1)) + 0.004, 40, 10), steamMat));
}
part('steam', ...wisps);

// Spoon: a teaspoon lying on the saucer in front of the cup, its handle along the rim.
const spoonAt = new THREE.Matrix4().makeRotationY(-1.74).setPosition(-0.6, 0.0, 1.42);
const bowl = new THREE.SphereGeometry(0.32, 20, 10, 0, Math.PI * 2, Math.PI / 2, Math.PI / 2).scale(0.7, 0.3, 1.0).translate(0, 0.32, 0);
part('spoon', mesh(bowl.applyMatrix4(spoonAt), mat('#d7dbe0', 0.2, 0.7, { side: THREE.DoubleSide })),
  mesh(sweep([V(0, 0.31, -0.28), V(0, 0.32, -0.6), V(0, 0.38, -1.1), V(0, 0.44, -1.45)], (t) => 0.05 + 0.03 * t, 20, 8, 0.35).applyMatrix4(spoonAt), silver));

  kit.merge(root);

  return kit.center(root);
});
