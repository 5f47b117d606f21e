// Water molecule: oxygen with two hydrogens at 104.5 degrees, the two shared-electron bonds, the
// oxygen's two lone pairs and the partial charges that make water polar.
window.twhqPack('water_molecule', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = (color, roughness = 0.3, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness, metalness: 0.05, ...extra });
  const part = kit.parts(root);
  const add = (parent, geometry, material, at = [0, 0, 0]) => {
    const mesh = new THREE.Mesh(geometry, material);
    mesh.position.set(...at);
    parent.add(mesh);
    return mesh;
  };
  const half = ((104.5 / 2) * Math.PI) / 180;
  const length = 1.35;
  const dir = (side) => new THREE.Vector3(side * Math.sin(half), -Math.cos(half), 0);
  root.position.y = 0.35;

  const oxygen = part('oxygen_atom');
  add(oxygen, new THREE.SphereGeometry(0.62, 28, 20), mat('#e53935'));
  const white = mat('#f4f5f7', 0.35);
  const names = { '-1': ['hydrogen_left', 'left_bond'], 1: ['hydrogen_right', 'right_bond'] };
  const bondMaterial = mat('#cfd3d8', 0.45);
  for (const side of [-1, 1]) {
    const [atomName, bondName] = names[side];
    const atom = part(atomName);
    add(atom, new THREE.SphereGeometry(0.36, 24, 16), white, dir(side).multiplyScalar(length).toArray());
    const bond = part(bondName);
    const rod = add(bond, new THREE.CylinderGeometry(0.09, 0.09, length, 14), bondMaterial, dir(side).multiplyScalar(length / 2).toArray());
    rod.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), dir(side));
  }

  // The lone pairs point up and out of the molecule's plane, as lobes of a tetrahedron.
  const pairs = part('lone_pairs');
  const lobe = new THREE.SphereGeometry(0.3, 18, 12);
  const cloud = mat('#ffd54f', 0.5, { transparent: true, opacity: 0.55, emissive: '#a07800', emissiveIntensity: 0.3, depthWrite: false });
  const dot = new THREE.SphereGeometry(0.06, 10, 8);
  const dotMaterial = mat('#3a2a00', 0.4);
  for (const side of [-1, 1]) {
    const way = new THREE.Vector3(0, Math.cos(half), side * Math.sin(half)).normalize();
    const mesh = add(pairs, lobe, cloud, way.clone().multiplyScalar(0.85).toArray());
    mesh.scale.set(0.8, 1.45, 0.8);
    mesh.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), way);
    const across = new THREE.Vector3(1, 0, 0);
    for (const s of [-1, 1]) add(pairs, dot, dotMaterial, way.clone().multiplyScalar(0.95).addScaledVector(across, s * 0.09).toArray());
  }

  // The angle between the bonds, drawn as an arc.
  const angle = part('bond_angle');
  const arc = add(angle, new THREE.TorusGeometry(0.95, 0.04, 6, 40, 2 * half), mat('#64b5f6', 0.4, { emissive: '#1e5fa8', emissiveIntensity: 0.6 }));
  arc.rotation.z = -Math.PI / 2 - half;
  arc.position.z = 0;

  // Partial charges: a slight negative on the oxygen's side, slight positives on the hydrogens'.
  const charges = part('partial_charges');
  const minus = mat('#90caf9', 0.4, { emissive: '#1565c0', emissiveIntensity: 0.6 });
  const plus = mat('#ef9a9a', 0.4, { emissive: '#c62828', emissiveIntensity: 0.6 });
  const bar = new THREE.BoxGeometry(0.32, 0.08, 0.08);
  add(charges, bar, minus, [0, 1.0, 0]);
  for (const side of [-1, 1]) {
    const p = dir(side).multiplyScalar(length + 0.55);
    add(charges, bar, plus, p.toArray());
    add(charges, new THREE.BoxGeometry(0.08, 0.32, 0.08), plus, p.toArray());
  }
  return root;
});
