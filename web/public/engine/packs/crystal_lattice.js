// Rock-salt lattice: sodium and chloride ions alternating on a cube of 3 by 3 by 3, the unit
// cell outlined, and one sodium shown with its six nearest chlorides.
window.twhqPack('crystal_lattice', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = (color, roughness = 0.35, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness, metalness: 0.05, ...extra });
  const part = kit.parts(root);
  const add = (parent, geometry, material, at) => {
    const mesh = new THREE.Mesh(geometry, material);
    mesh.position.set(...at);
    parent.add(mesh);
    return mesh;
  };
  const step = 0.9;
  const sodium = part('sodium_ions');
  const chloride = part('chloride_ions');
  const bonds = part('ionic_bonds');
  const central = part('central_sodium');
  const nearest = part('nearest_chlorides');
  const cell = part('unit_cell');
  const na = new THREE.SphereGeometry(0.17, 12, 8);
  const cl = new THREE.SphereGeometry(0.3, 14, 10);
  const purple = mat('#9b6cf0');
  const green = mat('#5fd35a');
  const bright = mat('#c9a6ff', 0.3, { emissive: '#7c4ee0', emissiveIntensity: 0.6 });
  const greenBright = mat('#8ef08a', 0.3, { emissive: '#2f9a2b', emissiveIntensity: 0.45 });
  const stick = mat('#d8dade', 0.5);
  const at = (i, j, k) => [(i - 1) * step, (j - 1) * step, (k - 1) * step];
  const near = (i, j, k) => Math.abs(i - 1) + Math.abs(j - 1) + Math.abs(k - 1) === 1;
  for (let i = 0; i < 3; i++)
    for (let j = 0; j < 3; j++)
      for (let k = 0; k < 3; k++) {
        const isSodium = (i + j + k) % 2 === 1;
        if (i === 1 && j === 1 && k === 1) add(central, na, bright, at(i, j, k));
        else if (isSodium) add(sodium, na, purple, at(i, j, k));
        else if (near(i, j, k)) add(nearest, cl, greenBright, at(i, j, k));
        else add(chloride, cl, green, at(i, j, k));
      }
  // Sticks along the three axes between every pair of neighbours.
  const rod = new THREE.CylinderGeometry(0.04, 0.04, step, 6, 1, true);
  for (let a = 0; a < 3; a++)
    for (let u = 0; u < 3; u++)
      for (let v = 0; v < 3; v++)
        for (let w = 0; w < 2; w++) {
          const idx = [u, v, 0];
          idx.splice(a, 0, w + 0.5);
          idx.length = 3;
          const p = [(idx[0] - 1) * step, (idx[1] - 1) * step, (idx[2] - 1) * step];
          const mesh = add(bonds, rod, stick, p);
          if (a === 0) mesh.rotation.z = Math.PI / 2;
          if (a === 2) mesh.rotation.x = Math.PI / 2;
        }
  // The outline of the cube the pattern repeats in.
  const edges = new THREE.EdgesGeometry(new THREE.BoxGeometry(step * 2, step * 2, step * 2));
  const outline = new THREE.LineSegments(edges, new THREE.LineBasicMaterial({ color: '#ffd45a' }));
  cell.add(outline);
  const faces = new THREE.Mesh(
    new THREE.BoxGeometry(step * 2 + 0.02, step * 2 + 0.02, step * 2 + 0.02),
    new THREE.MeshBasicMaterial({ color: '#ffd45a', transparent: true, opacity: 0.06, depthWrite: false }),
  );
  cell.add(faces);
  return root;
});
