// Humanoid robot standing with one arm raised in a wave: white shell, dark joints, glowing visor.
window.twhqPack('humanoid_robot', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh } = kit;
  const named = (name, parent, ...objects) => {
    const group = new THREE.Group();
    group.name = name;
    for (const o of objects) group.add(o);
    parent.add(group);
    return group;
  };
  const pivot = (parent, x, y, z, rx = 0, rz = 0) => {
    const p = new THREE.Group();
    p.position.set(x, y, z);
    p.rotation.set(rx, 0, rz);
    parent.add(p);
    return p;
  };
  const capsule = (r, length, material, y) => mesh(new THREE.CapsuleGeometry(r, length, 4, 12), material, 0, y, 0);
  const ball = (r, material, y = 0) => mesh(new THREE.SphereGeometry(r, 12, 8), material, 0, y, 0);

  const shell = mat('#eef0f3', 0.35);
  const joint = mat('#3b4048', 0.5, 0.4);
  const handMat = mat('#6f7782', 0.45, 0.4);
  const accent = mat('#2f7fd8', 0.4);
  const glow = mat('#5ff2ff', 0.3, 0, { emissive: '#38d8f0', emissiveIntensity: 0.9 });

  // Head: rounded helmet with a dark face plate; the visor glows across it.
  named(
    'head',
    root,
    mesh(new THREE.SphereGeometry(0.3, 20, 14).scale(1, 1.05, 0.95), shell, 0, 1.55, 0),
    mesh(new THREE.SphereGeometry(0.27, 24, 16, -0.9, 1.8, 0.9, 1.2).scale(1, 1.05, 0.95), mat('#22262c', 0.3), 0, 1.55, 0.025),
    mesh(new THREE.CylinderGeometry(0.07, 0.07, 0.62, 16).rotateZ(Math.PI / 2), joint, 0, 1.55, 0),
  );
  named('visor', root, mesh(new THREE.BoxGeometry(0.3, 0.06, 0.05), glow, 0, 1.6, 0.27));
  named(
    'antenna',
    root,
    mesh(new THREE.CylinderGeometry(0.012, 0.012, 0.22, 8), joint, 0.12, 1.92, -0.05),
    mesh(new THREE.SphereGeometry(0.035, 12, 8), mat('#ff5a3c', 0.3, 0, { emissive: '#ff3a1c', emissiveIntensity: 0.6 }), 0.12, 2.04, -0.05),
  );
  named('neck', root, mesh(new THREE.CylinderGeometry(0.09, 0.11, 0.18, 16), joint, 0, 1.24, 0));

  // Torso: chest wider than the waist, with shoulder caps.
  const torso = named(
    'torso',
    root,
    mesh(new THREE.CylinderGeometry(0.42, 0.3, 0.75, 24).scale(1, 1, 0.62), shell, 0, 0.8, 0),
    mesh(new THREE.CylinderGeometry(0.23, 0.25, 0.2, 20).scale(1, 1, 0.7), joint, 0, 0.34, 0),
  );
  torso.add(mesh(new THREE.BoxGeometry(0.5, 0.06, 0.3), accent, 0, 1.15, 0));
  named('chest_light', root, mesh(new THREE.CylinderGeometry(0.08, 0.08, 0.03, 20).rotateX(Math.PI / 2), glow, 0, 0.88, 0.26));
  named(
    'pelvis',
    root,
    mesh(new THREE.CylinderGeometry(0.3, 0.26, 0.22, 20).scale(1, 1, 0.65), shell, 0, 0.16, 0),
    mesh(new THREE.BoxGeometry(0.16, 0.16, 0.22), accent, 0, 0.1, 0.02),
  );

  // Arms: shoulder ball, upper arm, elbow, forearm; the right arm is raised in a wave. The robot
  // faces +z, so its left is +x.
  const arm = (side, name, hand, shoulderZ, elbowZ) => {
    const s = pivot(root, side * 0.5, 1.08, 0, 0, shoulderZ);
    const e = pivot(s, 0, -0.46, 0, 0, elbowZ);
    const upperBits = [ball(0.13, joint), capsule(0.1, 0.26, shell, -0.23), mesh(new THREE.CylinderGeometry(0.105, 0.105, 0.08, 16), accent, 0, -0.14, 0)];
    const foreBits = [ball(0.09, joint), capsule(0.09, 0.24, shell, -0.22)];
    s.add(...upperBits);
    e.add(...foreBits);
    // Hand: palm, four fingers and a thumb on the front side.
    const handGroup = named(hand, e, mesh(new THREE.BoxGeometry(0.13, 0.13, 0.06), handMat, 0, -0.49, 0));
    for (let f = 0; f < 4; f++) handGroup.add(mesh(new THREE.BoxGeometry(0.026, 0.1, 0.045), handMat, -0.045 + f * 0.03, -0.6, 0));
    const thumb = mesh(new THREE.BoxGeometry(0.03, 0.08, 0.04), handMat, 0, -0.5, 0.05);
    thumb.rotation.x = 0.5;
    handGroup.add(thumb);
    root.updateMatrixWorld(true);
    const group = named(name, root);
    for (const bit of [...upperBits, ...foreBits]) group.attach(bit);
  };
  arm(1, 'left_arm', 'left_hand', 0.12, 0.05);
  arm(-1, 'right_arm', 'right_hand', -1.77, -1.37);

  // Legs: hip ball, thigh, knee, shin, then the foot.
  const leg = (side, name, foot) => {
    const hip = pivot(root, side * 0.17, 0.06, 0, side > 0 ? 0.05 : -0.08, side * 0.03);
    named(
      name,
      hip,
      ball(0.12, joint),
      capsule(0.12, 0.36, shell, -0.3),
      ball(0.1, joint, -0.58),
      capsule(0.1, 0.4, shell, -0.86),
      mesh(new THREE.CylinderGeometry(0.125, 0.125, 0.1, 16), accent, 0, -0.66, 0),
    );
    named(
      foot,
      hip,
      mesh(new THREE.BoxGeometry(0.2, 0.1, 0.36), joint, 0, -1.2, 0.07),
      mesh(new THREE.BoxGeometry(0.2, 0.06, 0.1), shell, 0, -1.13, 0.2),
    );
  };
  leg(1, 'left_leg', 'left_foot');
  leg(-1, 'right_leg', 'right_foot');

  root.updateMatrixWorld(true);
  const names = [];
  root.traverse((o) => o.name && names.push(o.name));
  for (const name of names) root.attach(root.getObjectByName(name));
  return kit.center(root);
});
