// Six-axis industrial robot arm on its floor base, posed reaching forward, with its controller.
window.twhqPack('robot_arm', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const { mesh } = kit;
  const named = (name, parent, ...objects) => {
    const group = new THREE.Group();
    group.name = name;
    for (const o of objects) group.add(o);
    parent.add(group);
    return group;
  };
  // Joints along z (the arm swings in the x-y plane).
  const axle = (r, length, material, x = 0, y = 0, z = 0) =>
    mesh(new THREE.CylinderGeometry(r, r, length, 24).rotateX(Math.PI / 2), material, x, y, z);

  const orange = mat('#e8792b', 0.45);
  const dark = mat('#3a3d42', 0.55, 0.3);
  const grey = mat('#8d949c', 0.4, 0.5);
  const black = mat('#1c1c1e', 0.7);

  // The arm is built as a chain of pivots so that each joint turns the rest of the arm; the
  // named pieces are then lifted out to the top of the model so each one frames on its own.
  const base = named(
    'base',
    root,
    mesh(new THREE.CylinderGeometry(0.62, 0.7, 0.22, 32), dark, 0, 0.11, 0),
    mesh(new THREE.BoxGeometry(1.5, 0.05, 1.5), mat('#55595f', 0.8, 0.2), 0, 0.025, 0),
  );
  for (let i = 0; i < 8; i++) {
    const a = (i / 8) * Math.PI * 2;
    base.add(mesh(new THREE.CylinderGeometry(0.035, 0.035, 0.06, 8), grey, Math.cos(a) * 0.6, 0.25, Math.sin(a) * 0.6).translateY(-0.01));
  }

  const waist = new THREE.Group();
  waist.position.set(0, 0.22, 0);
  waist.rotation.y = 0.6;
  root.add(waist);
  named(
    'turret',
    waist,
    mesh(new THREE.CylinderGeometry(0.46, 0.52, 0.45, 32), orange, 0, 0.225, 0),
    mesh(new THREE.BoxGeometry(0.5, 0.35, 0.75), orange, 0.05, 0.55, 0),
  );

  const shoulder = new THREE.Group();
  shoulder.position.set(0.1, 0.75, 0);
  shoulder.rotation.z = -0.35;
  waist.add(shoulder);
  named('shoulder_joint', shoulder, axle(0.26, 0.9, grey), axle(0.16, 1.0, dark));

  const upper = 1.55;
  named(
    'upper_arm',
    shoulder,
    mesh(new THREE.BoxGeometry(0.34, upper, 0.3), orange, 0, upper / 2, 0.28),
    mesh(new THREE.BoxGeometry(0.2, upper * 0.7, 0.32), mat('#d06a20', 0.5), 0, upper / 2, 0.28),
  );

  const elbow = new THREE.Group();
  elbow.position.set(0, upper, 0);
  elbow.rotation.z = -1.45;
  shoulder.add(elbow);
  named('elbow_joint', elbow, axle(0.22, 0.75, grey, 0, 0, 0.15), axle(0.14, 0.85, dark, 0, 0, 0.15));

  const fore = 1.35;
  const forearm = named(
    'forearm',
    elbow,
    mesh(new THREE.CylinderGeometry(0.15, 0.21, fore, 20), orange, 0, fore / 2, -0.05),
    mesh(new THREE.BoxGeometry(0.42, 0.38, 0.4), orange, 0, -0.05, -0.05),
  );
  forearm.add(mesh(new THREE.CylinderGeometry(0.13, 0.13, 0.3, 20).rotateX(Math.PI / 2), dark, 0, -0.18, -0.3));

  const wristPivot = new THREE.Group();
  wristPivot.position.set(0, fore, -0.05);
  wristPivot.rotation.z = -0.55;
  elbow.add(wristPivot);
  named(
    'wrist',
    wristPivot,
    mesh(new THREE.SphereGeometry(0.16, 20, 12), grey),
    mesh(new THREE.CylinderGeometry(0.12, 0.12, 0.22, 20), dark, 0, 0.16, 0),
  );

  const hand = new THREE.Group();
  hand.position.set(0, 0.3, 0);
  wristPivot.add(hand);
  named(
    'gripper',
    hand,
    mesh(new THREE.CylinderGeometry(0.14, 0.14, 0.06, 20), grey, 0, 0, 0),
    mesh(new THREE.BoxGeometry(0.36, 0.1, 0.14), dark, 0, 0.08, 0),
  );
  const finger = (name, side) =>
    named(
      name,
      hand,
      mesh(new THREE.BoxGeometry(0.05, 0.24, 0.1), grey, side * 0.11, 0.24, 0),
      mesh(new THREE.BoxGeometry(0.04, 0.08, 0.1), black, side * 0.085, 0.33, 0),
    );
  finger('left_finger', -1);
  finger('right_finger', 1);

  // Controller cabinet beside the robot, with its teach pendant on top.
  named(
    'controller',
    root,
    mesh(new THREE.BoxGeometry(0.6, 1.1, 0.5), mat('#c9ccd1', 0.6), -1.3, 0.55, 0.85),
    mesh(new THREE.BoxGeometry(0.32, 0.22, 0.02), mat('#1d3b52', 0.3, 0, { emissive: '#1d5f8a', emissiveIntensity: 0.4 }), -1.3, 0.8, 1.11),
    mesh(new THREE.CylinderGeometry(0.05, 0.05, 0.04, 16).rotateX(Math.PI / 2), mat('#d22a2a', 0.4), -1.15, 0.5, 1.11),
    mesh(new THREE.BoxGeometry(0.22, 0.05, 0.32), black, -1.3, 1.13, 0.85),
  );

  root.updateMatrixWorld(true);
  for (const name of ['turret', 'shoulder_joint', 'upper_arm', 'elbow_joint', 'forearm', 'wrist', 'gripper', 'left_finger', 'right_finger'])
    root.attach(root.getObjectByName(name));

  // Cable: from the controller along the floor into the base, and in a loose hose along the arm.
  const p = (name, x, y, z) => root.getObjectByName(name).localToWorld(new THREE.Vector3(x, y, z));
  const along = [
    new THREE.Vector3(-1.3, 0.05, 0.59),
    new THREE.Vector3(-0.9, 0.03, 0.3),
    new THREE.Vector3(-0.6, 0.12, 0),
  ];
  const floorRun = new THREE.Mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(along), 16, 0.035, 8), black);
  const hose = new THREE.Mesh(
    new THREE.TubeGeometry(
      new THREE.CatmullRomCurve3([p('turret', -0.22, 0.6, 0.25), p('upper_arm', -0.25, 0.9, 0.35), p('elbow_joint', 0.25, 0.1, 0.55), p('forearm', -0.2, 0.7, 0.1)]),
      24,
      0.03,
      8,
    ),
    black,
  );
  named('cable', root, floorRun, hose);

  return kit.center(root);
});
