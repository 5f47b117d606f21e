// Cricket set on a strip of pitch: the willow bat (cane handle with its rubber grip, and the
// blade with its sticker) leaning on the three stumps with the two bails on top, and the red
// leather ball with its white seam lying on the crease.
window.twhqPack('cricket', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const willow = mat('#e2c68f', 0.6);
  const stumpWood = mat('#efe2c2', 0.5);
  const grip = mat('#2d3f8a', 0.8);
  const ballRed = mat('#a3161f', 0.45);
  const line = mat('#f4f4f0', 0.7);

  // Pitch: the rolled clay strip, grass on either side, the creases in white.
  const pitch = part(
    'pitch',
    box(2.6, 0.12, 4.0, mat('#c9b17a', 0.9), 0, -0.06, 0),
    box(0.5, 0.1, 4.0, mat('#4f8a3a', 0.9), -1.55, -0.07, 0),
    box(0.5, 0.1, 4.0, mat('#4f8a3a', 0.9), 1.55, -0.07, 0),
  );
  const stumpZ = -1.2;
  pitch.add(box(2.2, 0.01, 0.05, line, 0, 0.005, stumpZ));
  pitch.add(box(2.6, 0.01, 0.05, line, 0, 0.005, stumpZ + 1.0));
  for (const x of [-0.9, 0.9]) pitch.add(box(0.05, 0.01, 2.0, line, x, 0.005, stumpZ + 0.6));

  // Stumps: three pointed posts, and the two bails resting in their grooves.
  const stumpH = 1.78;
  const stumps = part('stumps');
  for (const x of [-0.2, 0, 0.2]) {
    stumps.add(cyl(0.045, 0.045, stumpH, stumpWood, x, stumpH / 2, stumpZ, 14));
    stumps.add(cyl(0.045, 0.05, 0.02, mat('#c7b48a', 0.5), x, stumpH + 0.01, stumpZ, 14));
  }
  const bails = part('bails');
  for (const x of [-0.1, 0.1]) {
    bails.add(mesh(new THREE.CylinderGeometry(0.035, 0.035, 0.12, 10).rotateZ(Math.PI / 2), stumpWood, x, stumpH + 0.04, stumpZ));
    for (const s of [-1, 1]) bails.add(mesh(new THREE.CylinderGeometry(0.018, 0.018, 0.05, 8).rotateZ(Math.PI / 2), stumpWood, x + s * 0.085, stumpH + 0.04, stumpZ));
  }

  // Bat: built upright, then laid face up on the pitch in front of the stumps.
  const bat = part('bat');
  const blade = new THREE.Group();
  blade.name = 'blade';
  const handle = new THREE.Group();
  handle.name = 'handle';
  bat.add(blade, handle);
  // The blade: flat face, a ridged back (the spine) and rounded shoulders.
  const bladeL = 1.5;
  const bladeW = 0.27;
  blade.add(box(bladeW, bladeL, 0.06, willow, 0, bladeL / 2, 0.03));
  blade.add(mesh(new THREE.CylinderGeometry(0.09, 0.11, bladeL - 0.2, 3).rotateY(Math.PI / 6).scale(1.1, 1, 0.7), willow, 0, bladeL / 2 - 0.05, -0.015));
  blade.add(mesh(new THREE.CylinderGeometry(bladeW / 2, bladeW / 2, 0.06, 20, 1, false, 0, Math.PI).rotateX(Math.PI / 2).rotateZ(Math.PI / 2), willow, 0, bladeL, 0.03));
  blade.add(box(bladeW * 0.8, 0.2, 0.005, mat('#c8202a', 0.5), 0, bladeL - 0.35, 0.062));
  blade.add(box(bladeW * 0.6, 0.06, 0.006, mat('#f2c230', 0.5), 0, bladeL - 0.35, 0.064));
  blade.add(box(bladeW, 0.04, 0.07, mat('#d8b97c', 0.6), 0, 0.02, 0.03));
  // The handle: cane core with a rubber grip over most of it.
  handle.add(cyl(0.035, 0.035, 0.2, mat('#c9a36a', 0.5), 0, bladeL + 0.12, 0.02, 14));
  handle.add(cyl(0.045, 0.045, 0.62, grip, 0, bladeL + 0.5, 0.02, 16));
  handle.add(cyl(0.05, 0.045, 0.04, grip, 0, bladeL + 0.82, 0.02, 16));
  bat.rotation.order = 'YXZ';
  bat.rotation.set(-Math.PI / 2, 2.3, 0);
  bat.position.set(0.9, 0.1, -0.4);

  // Ball: red leather with a raised white seam round its middle.
  const ballR = 0.13;
  part(
    'ball',
    mesh(new THREE.SphereGeometry(ballR, 28, 20), ballRed, 0, 0, 0),
    mesh(new THREE.TorusGeometry(ballR, 0.009, 6, 40), line, 0, 0, 0),
    mesh(new THREE.TorusGeometry(ballR + 0.004, 0.004, 4, 40), mat('#e9d9c0', 0.6), 0, 0, 0.012),
    mesh(new THREE.TorusGeometry(ballR + 0.004, 0.004, 4, 40), mat('#e9d9c0', 0.6), 0, 0, -0.012),
  ).position.set(-0.55, ballR, -0.2);

  kit.merge(root);

  return kit.center(root);
});
