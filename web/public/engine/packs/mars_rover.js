// Six-wheeled Mars rover with rocker-bogie suspension, camera mast, arm and power generator.
window.twhqPack('mars_rover', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = (color, roughness = 0.55, metalness = 0.1, extra = {}) =>
    new THREE.MeshStandardMaterial({ color, roughness, metalness, ...extra });
  const part = (name, parent = root) => {
    const group = new THREE.Group();
    group.name = name;
    parent.add(group);
    return group;
  };
  const { add } = kit;
  // A box-section beam from a to b.
  const beam = (parent, a, b, size, material) => {
    const from = new THREE.Vector3(...a);
    const to = new THREE.Vector3(...b);
    const mesh = add(parent, new THREE.BoxGeometry(size, from.distanceTo(to), size), material, from.clone().add(to).multiplyScalar(0.5).toArray());
    mesh.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), to.clone().sub(from).normalize());
    return mesh;
  };
  const body = mat('#d9d4c7', 0.6);
  const gold = mat('#c9a23a', 0.35, 0.5);
  const metal = mat('#a3a9b0', 0.35, 0.55);
  const dark = mat('#34383e', 0.6, 0.2);
  const wheel = mat('#8e9399', 0.45, 0.45);
  const lens = mat('#0e1a2a', 0.1, 0.3, { emissive: '#16324f', emissiveIntensity: 0.4 });

  root.position.y = -0.1;
  const chassis = part('chassis');
  add(chassis, new THREE.BoxGeometry(2.0, 0.5, 1.2), body, [0, 0.35, 0]);
  add(chassis, new THREE.BoxGeometry(1.9, 0.12, 1.1), gold, [0, 0.06, 0]);
  const deck = part('deck');
  add(deck, new THREE.BoxGeometry(2.2, 0.06, 1.35), mat('#bfb8a6', 0.5), [0, 0.63, 0]);
  add(deck, new THREE.BoxGeometry(0.4, 0.14, 0.3), dark, [-0.15, 0.73, -0.35]);
  add(deck, new THREE.BoxGeometry(0.3, 0.1, 0.25), dark, [0.2, 0.71, 0.4]);

  const wheels = part('wheels');
  const rockers = part('rocker_bogie');
  const wheelGeometry = new THREE.CylinderGeometry(0.26, 0.26, 0.28, 20);
  const hubGeometry = new THREE.CylinderGeometry(0.1, 0.1, 0.3, 10);
  for (const side of [-1, 1]) {
    const z = side * 0.82;
    for (const x of [-0.95, 0, 0.95]) {
      add(wheels, wheelGeometry, wheel, [x, -0.55, z], [Math.PI / 2, 0, 0]);
      add(wheels, hubGeometry, dark, [x, -0.55, z], [Math.PI / 2, 0, 0]);
      for (let k = 0; k < 8; k++) {
        const a = (k / 8) * Math.PI * 2;
        add(wheels, new THREE.BoxGeometry(0.04, 0.03, 0.29), dark, [x + Math.cos(a) * 0.26, -0.55 + Math.sin(a) * 0.26, z]);
      }
    }
    // The rocker pivots on the body; its back end carries the bogie, which holds two wheels.
    const y = -0.05;
    add(rockers, new THREE.CylinderGeometry(0.08, 0.08, 0.12, 12), dark, [0.1, 0.15, side * 0.66], [Math.PI / 2, 0, 0]);
    beam(rockers, [0.1, 0.15, z], [0.95, -0.4, z], 0.07, metal);
    beam(rockers, [0.1, 0.15, z], [-0.45, y, z], 0.07, metal);
    beam(rockers, [-0.45, y, z], [0, -0.4, z], 0.06, metal);
    beam(rockers, [-0.45, y, z], [-0.95, -0.4, z], 0.06, metal);
    add(rockers, new THREE.SphereGeometry(0.06, 8, 6), dark, [-0.45, y, z]);
  }

  const mast = part('mast');
  add(mast, new THREE.CylinderGeometry(0.05, 0.06, 1.05, 10), body, [0.75, 1.18, 0.45]);
  add(mast, new THREE.CylinderGeometry(0.09, 0.09, 0.08, 12), dark, [0.75, 0.7, 0.45]);
  const head = part('camera_head');
  add(head, new THREE.BoxGeometry(0.22, 0.2, 0.46), body, [0.78, 1.78, 0.45]);
  for (const dz of [-0.13, 0.13]) add(head, new THREE.CylinderGeometry(0.05, 0.05, 0.06, 12), lens, [0.9, 1.8, 0.45 + dz], [0, 0, Math.PI / 2]);
  add(head, new THREE.CylinderGeometry(0.07, 0.07, 0.08, 14), lens, [0.9, 1.74, 0.45], [0, 0, Math.PI / 2]);

  const hga = part('high_gain_antenna');
  add(hga, new THREE.CylinderGeometry(0.04, 0.04, 0.25, 8), metal, [-0.35, 0.78, -0.45]);
  add(hga, new THREE.CylinderGeometry(0.24, 0.24, 0.04, 6), mat('#e7e3d8', 0.4), [-0.35, 0.95, -0.45], [0.4, 0, 0.2]);
  const lga = part('low_gain_antenna');
  add(lga, new THREE.CylinderGeometry(0.03, 0.03, 0.35, 8), metal, [-0.7, 0.82, -0.45]);
  add(lga, new THREE.CylinderGeometry(0.06, 0.03, 0.12, 10), dark, [-0.7, 1.03, -0.45]);

  const arm = part('robotic_arm');
  add(arm, new THREE.CylinderGeometry(0.07, 0.07, 0.14, 12), dark, [1.08, 0.42, -0.3], [Math.PI / 2, 0, 0]);
  beam(arm, [1.08, 0.42, -0.3], [1.6, 0.55, -0.3], 0.07, body);
  beam(arm, [1.6, 0.55, -0.3], [1.75, 0.05, -0.15], 0.06, body);
  add(arm, new THREE.SphereGeometry(0.06, 8, 6), dark, [1.6, 0.55, -0.3]);
  const turret = part('tool_turret');
  add(turret, new THREE.CylinderGeometry(0.13, 0.13, 0.12, 12), gold, [1.75, -0.02, -0.15]);
  add(turret, new THREE.CylinderGeometry(0.035, 0.02, 0.22, 8), metal, [1.75, -0.18, -0.15]);
  add(turret, new THREE.BoxGeometry(0.1, 0.1, 0.1), dark, [1.88, 0.0, -0.15]);

  const rtg = part('power_generator');
  const can = new THREE.Group();
  can.position.set(-1.25, 0.55, 0);
  can.rotation.z = 0.9;
  rtg.add(can);
  add(can, new THREE.CylinderGeometry(0.15, 0.15, 0.6, 16), dark);
  for (let k = 0; k < 8; k++) {
    const a = (k / 8) * Math.PI * 2;
    add(can, new THREE.BoxGeometry(0.02, 0.5, 0.14), dark, [Math.cos(a) * 0.2, 0, Math.sin(a) * 0.2], [0, -a, 0]);
  }
  return root;
});
