// The human ear from outside in: the outer ear and its canal, the eardrum and the three tiny
// bones of the middle ear, and the inner ear's cochlea, vestibule and canals with their nerve.
// The middle and inner ear are drawn larger than life next to the outer ear.
window.twhqPack('ear', (THREE, tw, kit) => {
  const group = new THREE.Group();
  const mat = (color, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness: 0.55, metalness: 0, ...extra });
  const named = kit.parts(group);
  const V = (x, y, z) => new THREE.Vector3(x, y, z);
  const tube = (points, radius, material, segments = 40, radial = 10, closed = false) =>
    new THREE.Mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(points), segments, radius, radial, closed), material);
  const skin = mat('#e8b394', { roughness: 0.65 });
  const bone = mat('#f1e7cf', { roughness: 0.5 });

  // Outer ear: an ear-shaped plate with a rolled rim (the helix) and the lobe, facing -x.
  const outline = new THREE.Shape();
  outline.moveTo(0, -1.0);
  outline.bezierCurveTo(0.35, -1.05, 0.45, -0.6, 0.35, -0.35);
  outline.bezierCurveTo(0.6, 0.0, 0.75, 0.6, 0.55, 0.95);
  outline.bezierCurveTo(0.3, 1.35, -0.45, 1.35, -0.55, 0.8);
  outline.bezierCurveTo(-0.6, 0.4, -0.3, 0.2, -0.25, -0.1);
  outline.bezierCurveTo(-0.3, -0.5, -0.35, -0.95, 0, -1.0);
  const plate = new THREE.Mesh(new THREE.ExtrudeGeometry(outline, { depth: 0.1, bevelEnabled: true, bevelThickness: 0.05, bevelSize: 0.05, bevelSegments: 3, curveSegments: 16 }), skin);
  const rimPoints = outline.getSpacedPoints(60).slice(8, 52).map((p) => V(p.x * 0.93, p.y * 0.93, 0.16));
  const rim = tube(rimPoints, 0.07, skin, 60, 8);
  const concha = new THREE.Mesh(new THREE.SphereGeometry(0.28, 18, 12, 0, Math.PI * 2, 0, Math.PI / 2), mat('#d99a7c', { side: THREE.DoubleSide }));
  concha.rotation.x = -Math.PI / 2;
  concha.position.set(-0.02, 0.0, 0.2);
  const pinna = new THREE.Group();
  pinna.add(plate, rim, concha);
  pinna.rotation.y = -Math.PI / 2;
  pinna.position.set(-2.2, 0.1, 0);
  named('pinna', pinna);

  // The canal runs in from the concha, gently S-shaped.
  const canalEnd = V(-0.55, 0.05, 0);
  named('ear_canal', tube([V(-2.25, 0.1, 0), V(-1.7, 0.18, 0.05), V(-1.1, 0.0, -0.05), canalEnd], 0.17, mat('#d9907a', { side: THREE.DoubleSide, transparent: true, opacity: 0.85 }), 30, 16));

  const drum = new THREE.Mesh(new THREE.CylinderGeometry(0.24, 0.24, 0.02, 28), mat('#f3d0b8', { transparent: true, opacity: 0.9 }));
  drum.rotation.z = Math.PI / 2 - 0.35;
  drum.position.set(-0.5, 0.05, 0);
  named('eardrum', drum);

  // Ossicles: hammer on the drum, anvil, stirrup in the oval window.
  const malleus = new THREE.Group();
  malleus.add(tube([V(-0.46, -0.12, 0), V(-0.45, 0.05, 0), V(-0.38, 0.22, 0)], 0.035, bone, 10, 8));
  const mHead = new THREE.Mesh(new THREE.SphereGeometry(0.08, 14, 10), bone);
  mHead.position.set(-0.36, 0.27, 0);
  malleus.add(mHead);
  named('malleus', malleus);
  const incus = new THREE.Group();
  const iBody = new THREE.Mesh(new THREE.SphereGeometry(0.09, 14, 10), bone);
  iBody.position.set(-0.22, 0.27, 0);
  incus.add(iBody, tube([V(-0.2, 0.24, 0), V(-0.14, 0.1, 0), V(-0.1, 0.02, 0)], 0.03, bone, 10, 8));
  named('incus', incus);
  const stapes = new THREE.Group();
  const stirrup = new THREE.Mesh(new THREE.TorusGeometry(0.07, 0.018, 6, 16, Math.PI), bone);
  stirrup.rotation.z = -Math.PI / 2;
  stirrup.position.set(-0.04, 0.02, 0);
  const footplate = new THREE.Mesh(new THREE.BoxGeometry(0.03, 0.05, 0.16), bone);
  footplate.position.set(0.03, 0.02, 0);
  stirrup.scale.set(1, 1, 1);
  stapes.add(stirrup, footplate);
  stapes.rotation.x = Math.PI / 2;
  stapes.position.set(0, 0.02, -0.02);
  named('stapes', stapes);

  // Inner ear: vestibule with the oval and round windows, canals above, cochlea in front.
  const labyrinth = mat('#b9cbe8', { roughness: 0.4 });
  const vestibule = new THREE.Mesh(new THREE.SphereGeometry(0.2, 20, 14), labyrinth);
  vestibule.scale.set(1, 1.2, 0.9);
  vestibule.position.set(0.24, 0.05, 0);
  named('vestibule', vestibule);
  const oval = new THREE.Mesh(new THREE.CylinderGeometry(0.07, 0.07, 0.02, 16), mat('#5b8fd6'));
  oval.rotation.z = Math.PI / 2;
  oval.scale.set(1, 1, 1.6);
  oval.position.set(0.05, 0.04, 0);
  named('oval_window', oval);
  const round = new THREE.Mesh(new THREE.CylinderGeometry(0.055, 0.055, 0.02, 16), mat('#2f5fa8'));
  round.rotation.z = Math.PI / 2;
  round.position.set(0.12, -0.2, 0.12);
  named('round_window', round);

  const canals = named('semicircular_canals');
  const canalMat = mat('#9fb8e2', { roughness: 0.4 });
  for (const [rx, ry, x, y, z] of [[0, 0, 0.3, 0.5, -0.12], [Math.PI / 2, 0, 0.42, 0.22, -0.25], [0, Math.PI / 2, 0.5, 0.42, 0.05]]) {
    const c = new THREE.Mesh(new THREE.TorusGeometry(0.26, 0.035, 8, 36, Math.PI * 1.6), canalMat);
    c.rotation.set(rx, ry, -0.5);
    c.position.set(x, y, z);
    canals.add(c);
  }

  // Cochlea: a tapering snail-shell spiral of two and a half turns.
  const spiral = [];
  const centre = V(0.55, -0.3, 0.3);
  for (let i = 0; i <= 90; i++) {
    const t = i / 90;
    const a = t * Math.PI * 5;
    const r = 0.4 * (1 - t * 0.8);
    spiral.push(V(centre.x + Math.cos(a) * r, centre.y + Math.sin(a) * r * 0.95, centre.z + t * 0.3));
  }
  spiral.unshift(V(0.28, -0.1, 0.05));
  const cochlea = new THREE.Group();
  const path = new THREE.CatmullRomCurve3(spiral);
  // Thinner towards the tip: three pieces of falling radius.
  for (const [a, b, radius] of [[0, 0.4, 0.11], [0.38, 0.75, 0.085], [0.73, 1, 0.06]]) {
    const pts = [];
    for (let i = 0; i <= 20; i++) pts.push(path.getPoint(a + ((b - a) * i) / 20));
    cochlea.add(tube(pts, radius, mat('#e7a6b8', { roughness: 0.45 }), 40, 10));
  }
  named('cochlea', cochlea);

  const nerve = new THREE.Group();
  const nerveMat = mat('#f2d55c');
  nerve.add(tube([V(0.55, -0.3, 0.45), V(0.95, -0.1, 0.35), V(1.5, 0.0, 0.2), V(2.1, 0.05, 0.15)], 0.07, nerveMat, 30, 8));
  nerve.add(tube([V(0.35, 0.1, 0.05), V(0.8, 0.05, 0.2), V(1.2, 0.02, 0.25)], 0.05, nerveMat, 20, 8));
  named('auditory_nerve', nerve);

  named('eustachian_tube', tube([V(-0.3, -0.12, 0.05), V(-0.1, -0.5, 0.3), V(0.3, -0.95, 0.6), V(0.8, -1.25, 0.8)], 0.07, mat('#d98ca0', { roughness: 0.5 }), 30, 10));
  // Turned so the outer ear faces the usual three-quarter view.
  group.rotation.y = Math.PI / 2;
  return group;
});
