// Incandescent light bulb: the clear glass envelope filled with inert gas, the glass stem and its
// lead-in and support wires holding the glowing coiled tungsten filament, and the screw base cap
// with its insulated foot contact.
window.twhqPack('bulb', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, tube } = kit;
  const part = kit.parts(root);
  const lathe = (points, material, segments = 40, y = 0) =>
    mesh(new THREE.LatheGeometry(points.map(([r, h]) => new THREE.Vector2(r, h)), segments), material, 0, y, 0);

  const glass = mat('#e6f2fb', 0.05, 0, { transparent: true, opacity: 0.22, depthWrite: false, side: THREE.DoubleSide });
  const gas = mat('#b9a8ff', 0.2, 0, { transparent: true, opacity: 0.1, depthWrite: false });
  const stemGlass = mat('#f0f6fa', 0.1, 0, { transparent: true, opacity: 0.55 });
  const wire = mat('#c3c8cd', 0.3, 0.8);
  const copper = mat('#c47c4a', 0.35, 0.7);
  const aluminium = mat('#cdd2d6', 0.3, 0.75);

  // The envelope: a pear-shaped lathe, its neck meeting the cap at y = 0.
  const outline = [];
  const neckR = 0.52;
  outline.push([neckR, 0], [neckR, 0.35], [0.58, 0.75]);
  for (let i = 0; i <= 18; i++) {
    const a = -Math.PI / 3 + (i / 18) * ((Math.PI * 5) / 6);
    outline.push([Math.cos(a) * 1.3, 2.2 + Math.sin(a) * 1.3]);
  }
  outline.push([0, 3.5]);
  outline.sort((p, q) => p[1] - q[1]);
  part('glass_bulb', lathe(outline, glass, 48));
  part('inert_gas', lathe(outline.map(([r, h]) => [Math.max(0, r - 0.05), h]), gas, 40));

  // Stem: the flared glass tube from the neck, its pinch and the exhaust tube inside.
  part(
    'stem',
    lathe([[0.42, 0.3], [0.3, 0.5], [0.16, 0.8], [0.13, 1.2], [0.11, 1.45], [0, 1.52]], stemGlass, 32),
    box(0.34, 0.14, 0.1, stemGlass, 0, 1.45, 0),
    cyl(0.035, 0.035, 1.7, stemGlass, 0, 2.3, 0, 10),
    mesh(new THREE.SphereGeometry(0.07, 12, 8), stemGlass, 0, 3.15, 0),
  );

  // Filament: a fine coil slung in a shallow V between the two lead-in wires.
  const fy = 2.35;
  const ends = [
    [-0.55, fy + 0.05, 0],
    [0, fy - 0.18, 0],
    [0.55, fy + 0.05, 0],
  ];
  const path = new THREE.CatmullRomCurve3(ends.map((p) => new THREE.Vector3(...p)));
  const coil = [];
  const turns = 34;
  for (let i = 0; i <= turns * 10; i++) {
    const t = i / (turns * 10);
    const p = path.getPoint(t);
    const tangent = path.getTangent(t);
    const n = new THREE.Vector3(0, 0, 1);
    const b = new THREE.Vector3().crossVectors(tangent, n).normalize();
    const a = t * turns * Math.PI * 2;
    coil.push(p.add(n.multiplyScalar(Math.cos(a) * 0.055)).add(b.multiplyScalar(Math.sin(a) * 0.055)));
  }
  part(
    'filament',
    mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(coil), turns * 12, 0.011, 5), mat('#ffd98a', 0.4, 0, { emissive: '#ff9a1f', emissiveIntensity: 1.2 })),
    mesh(new THREE.SphereGeometry(0.32, 20, 12), mat('#ffd27a', 0.5, 0, { emissive: '#ffb347', emissiveIntensity: 0.6, transparent: true, opacity: 0.12, depthWrite: false }), 0, fy - 0.04, 0),
  );

  // Lead-in wires from the pinch up to the filament ends, and the fine supports from the glass rod.
  part(
    'support_wires',
    tube([[-0.1, 1.45, 0], [-0.3, 1.8, 0], [-0.5, 2.2, 0], [-0.55, fy + 0.05, 0]], 0.016, wire, 20),
    tube([[0.1, 1.45, 0], [0.3, 1.8, 0], [0.5, 2.2, 0], [0.55, fy + 0.05, 0]], 0.016, wire, 20),
    tube([[0, 2.7, 0], [0, 2.6, 0.1], [0, fy - 0.1, 0.05], [0, fy - 0.18, 0]], 0.01, wire, 16),
    tube([[0, 2.5, 0], [-0.2, 2.45, 0.05], [-0.28, fy - 0.07, 0]], 0.009, wire, 12),
    tube([[0, 2.5, 0], [0.2, 2.45, 0.05], [0.28, fy - 0.07, 0]], 0.009, wire, 12),
    tube([[-0.1, 1.45, 0], [-0.2, 0.8, 0.05], [-0.2, 0.2, 0.05], [-0.15, -0.9, 0]], 0.012, copper, 20),
    tube([[0.1, 1.45, 0], [0.25, 0.8, -0.05], [0.35, 0.2, 0], [0.48, -0.2, 0]], 0.012, copper, 20),
  );

  // Base cap: the screw shell with its rolled threads, down to the black glass insulator.
  const thread = [];
  for (let i = 0; i <= 60; i++) {
    const h = -i / 60;
    thread.push([0.55 + 0.05 * Math.sin(i * 0.6), h * 0.9 + 0.05]);
  }
  thread.sort((p, q) => p[1] - q[1]);
  part(
    'base_cap',
    lathe([[0.42, -1.05], [0.53, -0.88], ...thread.filter((p) => p[1] > -0.86), [0.57, 0.12], [0.52, 0.14]], aluminium, 48),
    lathe([[0, -1.2], [0.24, -1.2], [0.34, -1.08], [0.44, -1.02], [0.44, -0.95]], mat('#141416', 0.45), 32),
  );
  part('contact', lathe([[0, -1.3], [0.1, -1.29], [0.15, -1.25], [0.16, -1.19], [0, -1.19]], mat('#d9b45a', 0.3, 0.8), 24));

  kit.merge(root);

  return kit.center(root);
});
