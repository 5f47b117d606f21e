// Refracting telescope on an equatorial mount and tripod.
window.twhqPack('telescope', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = (color, roughness = 0.5, metalness = 0.1, extra = {}) =>
    new THREE.MeshStandardMaterial({ color, roughness, metalness, ...extra });
  const part = (name, parent = root) => {
    const group = new THREE.Group();
    group.name = name;
    parent.add(group);
    return group;
  };
  const { add } = kit;
  const X = [0, 0, Math.PI / 2]; // a cylinder laid along x
  const Z = [Math.PI / 2, 0, 0]; // a cylinder laid along z
  const white = mat('#eef0f2', 0.35);
  const black = mat('#1d1f23', 0.6);
  const steel = mat('#9aa1aa', 0.3, 0.6);
  const grey = mat('#5d646d', 0.45, 0.3);
  const glass = mat('#7fb7e8', 0.05, 0.1, { transparent: true, opacity: 0.75, emissive: '#1b4a7a', emissiveIntensity: 0.35 });

  root.position.y = 0.1;

  // Tripod and tray.
  const legs = part('tripod_legs');
  const top = new THREE.Vector3(0, -0.45, 0);
  for (let i = 0; i < 3; i++) {
    const a = (i / 3) * Math.PI * 2 + Math.PI / 6;
    const foot = new THREE.Vector3(Math.cos(a) * 1.05, -2.0, Math.sin(a) * 1.05);
    const mid = top.clone().add(foot).multiplyScalar(0.5);
    const length = top.distanceTo(foot);
    const leg = add(legs, new THREE.CylinderGeometry(0.045, 0.035, length, 8), steel, mid.toArray());
    leg.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), foot.clone().sub(top).normalize());
    add(legs, new THREE.SphereGeometry(0.06, 8, 6), black, foot.toArray());
  }
  add(legs, new THREE.CylinderGeometry(0.2, 0.22, 0.12, 16), grey, [0, -0.43, 0]);
  const tray = part('accessory_tray');
  add(tray, new THREE.CylinderGeometry(0.46, 0.46, 0.04, 3), grey, [0, -1.3, 0], [0, Math.PI / 6, 0]);
  for (let i = 0; i < 3; i++) {
    const a = (i / 3) * Math.PI * 2;
    add(tray, new THREE.CylinderGeometry(0.07, 0.07, 0.02, 12), black, [Math.cos(a) * 0.18, -1.27, Math.sin(a) * 0.18]);
  }

  // Mount head: the polar axis housing tilted to the sky pole, with the declination axis on it.
  const mount = part('mount_head');
  add(mount, new THREE.CylinderGeometry(0.16, 0.18, 0.2, 16), white, [0, -0.28, 0]);
  add(mount, new THREE.CylinderGeometry(0.12, 0.12, 0.5, 16), white, [0, -0.05, -0.05], [-0.6, 0, 0]);
  add(mount, new THREE.CylinderGeometry(0.13, 0.13, 0.36, 16), white, [0, 0.12, 0.1], [0.95, 0, 0]);
  add(mount, new THREE.CylinderGeometry(0.035, 0.035, 0.2, 8), black, [0.16, -0.08, 0.05], X);
  add(mount, new THREE.BoxGeometry(0.5, 0.05, 0.14), grey, [0, 0.28, 0.2]);

  const shaft = part('counterweight_shaft');
  add(shaft, new THREE.CylinderGeometry(0.025, 0.025, 0.95, 8), steel, [0, -0.2, -0.35], [0.95, 0, 0]);
  const weight = part('counterweight');
  add(weight, new THREE.CylinderGeometry(0.16, 0.16, 0.14, 20), grey, [0, -0.37, -0.59], [0.95, 0, 0]);

  // The optical train, pointed up at about 30 degrees.
  const tube = new THREE.Group();
  tube.position.set(0, 0.42, 0.2);
  tube.rotation.z = 0.5;
  root.add(tube);
  const body = part('optical_tube', tube);
  add(body, new THREE.CylinderGeometry(0.19, 0.19, 2.3, 28), white, [0, 0, 0], X);
  add(body, new THREE.CylinderGeometry(0.2, 0.2, 0.06, 28), black, [-1.15, 0, 0], X);
  const rings = part('tube_rings', tube);
  for (const x of [-0.35, 0.35]) {
    add(rings, new THREE.TorusGeometry(0.2, 0.03, 8, 28), black, [x, 0, 0], [0, Math.PI / 2, 0]);
    add(rings, new THREE.BoxGeometry(0.06, 0.12, 0.06), black, [x, -0.24, 0]);
  }
  add(rings, new THREE.BoxGeometry(0.95, 0.04, 0.12), steel, [0, -0.3, 0]);
  const shield = part('dew_shield', tube);
  add(shield, new THREE.CylinderGeometry(0.235, 0.225, 0.55, 28, 1, true), mat('#1d1f23', 0.6, 0.1, { side: THREE.DoubleSide }), [1.4, 0, 0], X);
  add(shield, new THREE.TorusGeometry(0.235, 0.015, 6, 28), grey, [1.67, 0, 0], [0, Math.PI / 2, 0]);
  const lens = part('objective_lens', tube);
  add(lens, new THREE.SphereGeometry(0.2, 24, 8, 0, Math.PI * 2, 0, 0.5), glass, [1.02, 0, 0], [0, 0, -Math.PI / 2]);
  add(lens, new THREE.CylinderGeometry(0.215, 0.215, 0.06, 28), grey, [1.16, 0, 0], X);
  const finder = part('finder_scope', tube);
  add(finder, new THREE.CylinderGeometry(0.05, 0.05, 0.55, 14), white, [-0.3, 0.33, 0.08], X);
  add(finder, new THREE.CylinderGeometry(0.06, 0.05, 0.1, 14), black, [-0.02, 0.33, 0.08], X);
  for (const x of [-0.45, -0.15]) add(finder, new THREE.BoxGeometry(0.04, 0.14, 0.04), black, [x, 0.24, 0.05]);
  const focuser = part('focuser', tube);
  add(focuser, new THREE.CylinderGeometry(0.1, 0.12, 0.18, 20), black, [-1.25, 0, 0], X);
  add(focuser, new THREE.CylinderGeometry(0.065, 0.065, 0.22, 16), steel, [-1.42, 0, 0], X);
  const knob = part('focus_knob', tube);
  add(knob, new THREE.CylinderGeometry(0.025, 0.025, 0.38, 8), steel, [-1.25, -0.12, 0], Z);
  for (const z of [-0.2, 0.2]) add(knob, new THREE.CylinderGeometry(0.06, 0.06, 0.05, 16), black, [-1.25, -0.12, z], Z);
  const diagonal = part('star_diagonal', tube);
  add(diagonal, new THREE.BoxGeometry(0.13, 0.13, 0.13), black, [-1.58, 0, 0]);
  add(diagonal, new THREE.CylinderGeometry(0.05, 0.05, 0.1, 14), steel, [-1.58, 0.1, 0]);
  const eyepiece = part('eyepiece', tube);
  add(eyepiece, new THREE.CylinderGeometry(0.065, 0.06, 0.2, 16), black, [-1.58, 0.24, 0], [0, 0, -0.5]);
  add(eyepiece, new THREE.CylinderGeometry(0.075, 0.07, 0.07, 16), grey, [-1.63, 0.36, 0], [0, 0, -0.5]);
  return root;
});
