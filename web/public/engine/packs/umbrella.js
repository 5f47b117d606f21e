// Open umbrella: eight red and white canopy panels over their steel ribs, the stretchers that
// push the ribs out from the runner on the shaft, the top tip and the curved wooden handle.
window.twhqPack('umbrella', (THREE) => {
  const root = new THREE.Group();
  const makeMaterial = (color, roughness = 0.4, metalness = 0, extra = {}) =>
    new THREE.MeshStandardMaterial({ color, roughness, metalness, ...extra });
  // Materials are shared by their settings, so equal pieces draw together.
  const materials = new Map();
  const mat = (...args) => {
    const key = JSON.stringify(args);
    if (!materials.has(key)) materials.set(key, makeMaterial(...args));
    return materials.get(key);
  };
  const mesh = (geometry, material, x = 0, y = 0, z = 0) => {
    const m = new THREE.Mesh(geometry, material);
    m.position.set(x, y, z);
    return m;
  };
  const part = (name, ...objects) => {
    const group = new THREE.Group();
    group.name = name;
    for (const o of objects) group.add(o);
    root.add(group);
    return group;
  };
  const box = (w, h, d, material, x, y, z) => mesh(new THREE.BoxGeometry(w, h, d), material, x, y, z);
  const cyl = (rTop, rBottom, h, material, x, y, z, segments = 24) =>
    mesh(new THREE.CylinderGeometry(rTop, rBottom, h, segments), material, x, y, z);
  // A round bar from point a to point b.
  const rod = (a, b, radius, material, segments = 10) => {
    const from = new THREE.Vector3(...a);
    const to = new THREE.Vector3(...b);
    const m = mesh(new THREE.CylinderGeometry(radius, radius, from.distanceTo(to), segments), material);
    m.position.copy(from).add(to).multiplyScalar(0.5);
    m.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), to.sub(from).normalize());
    return m;
  };
  const red = mat('#c8303a', 0.6, 0, { side: THREE.DoubleSide });
  const white = mat('#f2efe8', 0.6, 0, { side: THREE.DoubleSide });
  const steel = mat('#9ea5ad', 0.3, 0.6);
  const dark = mat('#2c2c30', 0.4, 0.3);
  const wood = mat('#7a4a26', 0.5);

  const N = 8;
  const R = 2.6; // radius of the canopy's sphere
  const spread = 1.05; // angle from the top to the rim
  const topY = 3.6;
  const cy = topY - R;
  // A point on the canopy's sphere: polar angle t from the top, around angle a.
  const onCanopy = (t, a, r = R) => [Math.sin(t) * Math.cos(a) * r, cy + Math.cos(t) * r, Math.sin(t) * Math.sin(a) * r];

  const canopy = part('canopy');
  for (let i = 0; i < N; i++)
    canopy.add(mesh(new THREE.SphereGeometry(R, 1, 10, (i * Math.PI * 2) / N, (Math.PI * 2) / N, 0.02, spread - 0.02), i % 2 ? white : red, 0, cy, 0));

  // Ribs: a steel wire under each seam, ending in a small dark tip.
  const ribs = part('ribs');
  for (let i = 0; i < N; i++) {
    const a = (i * Math.PI * 2) / N;
    const points = [];
    for (let k = 0; k <= 12; k++) points.push(new THREE.Vector3(...onCanopy(0.03 + (k / 12) * (spread + 0.02 - 0.03), a, R - 0.03)));
    ribs.add(mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(points), 24, 0.018, 6, false), steel));
    ribs.add(mesh(new THREE.SphereGeometry(0.045, 10, 8), dark, ...onCanopy(spread + 0.02, a, R - 0.03)));
  }

  // Shaft down the middle, and the runner that slides on it.
  const runnerY = topY - 1.25;
  part('shaft', cyl(0.035, 0.035, topY + 0.05 - 0.2, steel, 0, (topY + 0.05 + 0.2) / 2, 0, 12));
  part('runner', cyl(0.08, 0.08, 0.22, dark, 0, runnerY, 0, 16), cyl(0.1, 0.1, 0.04, dark, 0, runnerY + 0.1, 0, 16));

  // Stretchers: from the runner's ring out to a joint halfway along each rib.
  const stretchers = part('stretchers');
  for (let i = 0; i < N; i++) {
    const a = (i * Math.PI * 2) / N;
    const joint = onCanopy(spread * 0.55, a, R - 0.05);
    stretchers.add(rod([Math.cos(a) * 0.09, runnerY + 0.1, Math.sin(a) * 0.09], joint, 0.014, steel, 6));
    stretchers.add(mesh(new THREE.SphereGeometry(0.03, 8, 6), steel, ...joint));
  }

  // Handle: a straight grip that curls into a hook at the bottom.
  part(
    'handle',
    cyl(0.075, 0.075, 0.8, wood, 0, -0.15, 0, 16),
    mesh(new THREE.TorusGeometry(0.26, 0.075, 12, 24, Math.PI), wood, 0.26, -0.55, 0).rotateX(Math.PI),
    mesh(new THREE.SphereGeometry(0.075, 12, 10), wood, 0.52, -0.55, 0),
    cyl(0.085, 0.08, 0.06, steel, 0, 0.26, 0, 16),
  );
  // Tip: the ferrule on top of the canopy.
  part('tip', cyl(0.02, 0.07, 0.35, dark, 0, topY + 0.17, 0, 12), cyl(0.09, 0.09, 0.05, dark, 0, topY + 0.01, 0, 16));

  // Many small pieces: one mesh per part and material draws far faster.
  const groups = [];
  root.traverse((o) => {
    if (o.isGroup) groups.push(o);
  });
  for (const group of groups) {
    const byMaterial = new Map();
    for (const m of group.children) {
      if (!m.isMesh) continue;
      if (!byMaterial.has(m.material)) byMaterial.set(m.material, []);
      byMaterial.get(m.material).push(m);
    }
    for (const [material, meshes] of byMaterial) {
      if (meshes.length < 2) continue;
      const positions = [];
      const normals = [];
      const indices = [];
      for (const m of meshes) {
        m.updateMatrix();
        const g = m.geometry.clone().applyMatrix4(m.matrix);
        const base = positions.length / 3;
        for (const v of g.attributes.position.array) positions.push(v);
        for (const v of g.attributes.normal.array) normals.push(v);
        if (g.index) for (const i of g.index.array) indices.push(base + i);
        else for (let i = 0; i < g.attributes.position.count; i++) indices.push(base + i);
        group.remove(m);
      }
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
      geometry.setAttribute('normal', new THREE.Float32BufferAttribute(normals, 3));
      geometry.setIndex(indices);
      group.add(new THREE.Mesh(geometry, material));
    }
  }

  root.updateMatrixWorld(true);
  const center = new THREE.Box3().setFromObject(root).getCenter(new THREE.Vector3());
  for (const child of root.children) child.position.sub(center);
  return root;
});
