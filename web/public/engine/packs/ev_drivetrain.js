// Electric car drivetrain on its skateboard layout: the flat battery pack between the axles, the
// rear drive unit (motor, reduction gear and differential, with the inverter on top), the half
// shafts out to the four wheels, the charging port on the rear flank and the coolant loop to the
// front radiator.
window.twhqPack('ev_drivetrain', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, rod, tube } = kit;
  const part = kit.parts(root);

  const grey = mat('#5d636b', 0.5, 0.3);
  const alu = mat('#b7bcc2', 0.35, 0.6);
  const orange = mat('#e36a1e', 0.45);
  const rubber = mat('#1b1c1f', 0.8);
  const coolant = mat('#2f8fd8', 0.35);

  const wheelbase = 5.6;
  const track = 3.4;
  const axleY = 0.75;
  const rearX = wheelbase / 2;
  const frontX = -wheelbase / 2;

  // Battery pack: a long flat tray of cell modules under a ribbed lid.
  const pack = part('battery_pack', box(4.4, 0.36, 2.7, mat('#3c4048', 0.55, 0.2), -0.2, 0.42, 0), box(4.5, 0.06, 2.8, grey, -0.2, 0.23, 0));
  for (let i = 0; i < 8; i++) pack.add(box(0.46, 0.06, 2.5, mat('#4c525b', 0.45, 0.3), -2.15 + i * 0.56, 0.63, 0));
  pack.add(box(0.5, 0.12, 0.5, orange, 1.75, 0.66, 0.9));

  // Rear drive unit, transverse: motor on one side, reduction gears and differential in the middle.
  part(
    'motor',
    mesh(new THREE.CylinderGeometry(0.48, 0.48, 0.95, 36).rotateX(Math.PI / 2), alu, rearX, axleY + 0.1, -0.7),
    mesh(new THREE.CylinderGeometry(0.5, 0.5, 0.08, 36).rotateX(Math.PI / 2), grey, rearX, axleY + 0.1, -1.17),
    ...Array.from({ length: 7 }, (_, i) => mesh(new THREE.CylinderGeometry(0.5, 0.5, 0.04, 36).rotateX(Math.PI / 2), grey, rearX, axleY + 0.1, -0.3 - i * 0.12)),
  );
  part(
    'reduction_gear',
    box(0.85, 1.1, 0.4, grey, rearX + 0.05, axleY + 0.2, -0.05),
    mesh(new THREE.CylinderGeometry(0.36, 0.36, 0.44, 30).rotateX(Math.PI / 2), alu, rearX, axleY + 0.45, -0.05),
  );
  part(
    'differential',
    mesh(new THREE.SphereGeometry(0.42, 28, 16).scale(1, 1, 0.8), mat('#8f979f', 0.5, 0.45), rearX, axleY, 0.3),
    ...[-0.25, 0, 0.25].map((y) => box(0.06, 0.06, 0.5, grey, rearX + 0.38, axleY + y, 0.3)),
    mesh(new THREE.CylinderGeometry(0.45, 0.45, 0.08, 30).rotateX(Math.PI / 2), grey, rearX, axleY, 0.05),
  );
  part(
    'inverter',
    box(0.9, 0.32, 1.0, mat('#8d949c', 0.4, 0.4), rearX - 0.05, axleY + 0.82, -0.55),
    box(0.7, 0.04, 0.8, mat('#aeb4ba', 0.35, 0.5), rearX - 0.05, axleY + 1.0, -0.55),
    tube([[rearX - 0.5, axleY + 0.8, -0.3], [rearX - 1.0, 0.9, 0.4], [1.9, 0.72, 0.9]], 0.05, orange, 20),
    tube([[rearX - 0.5, axleY + 0.8, -0.5], [rearX - 1.1, 0.9, 0.3], [1.9, 0.72, 0.8]], 0.05, orange, 20),
  );

  // Half shafts with their CV boots, from the drive unit out to the rear wheel hubs.
  const shaftZ = track / 2 - 0.2;
  part(
    'half_shafts',
    rod([rearX, axleY, 0.5], [rearX, axleY, shaftZ], 0.07, alu, 12),
    rod([rearX, axleY, -1.2], [rearX, axleY, -shaftZ], 0.07, alu, 12),
    ...[0.65, shaftZ - 0.12, -1.3, -shaftZ + 0.12].map((z) => mesh(new THREE.CylinderGeometry(0.12, 0.12, 0.22, 16).rotateX(Math.PI / 2), rubber, rearX, axleY, z)),
  );

  // Wheels: tyre, alloy rim with spokes and the brake disc behind it.
  const wheels = part('wheels');
  for (const x of [frontX, rearX])
    for (const side of [-1, 1]) {
      const z = side * (track / 2);
      wheels.add(mesh(new THREE.TorusGeometry(0.58, 0.2, 14, 40), rubber, x, axleY, z));
      wheels.add(mesh(new THREE.CylinderGeometry(0.6, 0.6, 0.36, 40, 1, true).rotateX(Math.PI / 2), rubber, x, axleY, z));
      wheels.add(mesh(new THREE.CylinderGeometry(0.45, 0.45, 0.3, 32).rotateX(Math.PI / 2), mat('#c9ced4', 0.25, 0.7), x, axleY, z));
      wheels.add(mesh(new THREE.CylinderGeometry(0.36, 0.36, 0.04, 30).rotateX(Math.PI / 2), mat('#8a9097', 0.4, 0.6), x, axleY, z - side * 0.22));
      for (let i = 0; i < 5; i++) {
        const a = (i / 5) * Math.PI * 2;
        const spoke = box(0.1, 0.4, 0.04, mat('#e2e5e8', 0.2, 0.8), x + Math.cos(a) * 0.2, axleY + Math.sin(a) * 0.2, z + side * 0.17);
        spoke.rotation.z = a - Math.PI / 2;
        wheels.add(spoke);
      }
      wheels.add(mesh(new THREE.CylinderGeometry(0.08, 0.08, 0.06, 16).rotateX(Math.PI / 2), grey, x, axleY, z + side * 0.18));
    }
  // The front axle is a plain beam here: this car drives the rear wheels only.
  wheels.add(rod([frontX, axleY, -track / 2 + 0.25], [frontX, axleY, track / 2 - 0.25], 0.06, grey, 10));

  // Charging port: the socket on the rear flank with its cable to the pack's junction box.
  part(
    'charging_port',
    box(0.36, 0.36, 0.12, mat('#25282d', 0.5), 1.9, 1.25, track / 2 - 0.15),
    mesh(new THREE.CylinderGeometry(0.13, 0.13, 0.06, 24).rotateX(Math.PI / 2), mat('#101114', 0.4), 1.9, 1.25, track / 2 - 0.07),
    ...[[-0.05, 0.04], [0.05, 0.04], [0, -0.06]].map(([dx, dy]) => mesh(new THREE.CylinderGeometry(0.025, 0.025, 0.04, 8).rotateX(Math.PI / 2), mat('#d8b04a', 0.3, 0.8), 1.9 + dx, 1.25 + dy, track / 2 - 0.03)),
    tube([[1.9, 1.25, track / 2 - 0.2], [1.85, 1.0, 1.3], [1.75, 0.75, 1.05]], 0.045, orange, 16),
  );

  // Coolant loop: radiator up front, pipes along the pack to the drive unit and back.
  part(
    'cooling_loop',
    box(0.14, 1.0, 1.8, mat('#3a3f46', 0.6, 0.3), frontX - 0.9, 1.0, 0),
    ...Array.from({ length: 9 }, (_, i) => box(0.16, 0.9, 0.03, mat('#7c848d', 0.4, 0.5), frontX - 0.9, 1.0, -0.8 + i * 0.2)),
    tube([[frontX - 0.8, 0.7, 0.8], [frontX + 0.2, 0.55, 1.2], [1.0, 0.55, 1.25], [rearX - 0.6, 0.9, 0.2], [rearX - 0.5, axleY + 0.8, -0.2]], 0.05, coolant, 60),
    tube([[frontX - 0.8, 1.3, -0.8], [frontX + 0.2, 0.55, -1.2], [1.0, 0.55, -1.25], [rearX - 0.6, axleY + 0.1, -1.0], [rearX - 0.4, axleY + 0.1, -0.9]], 0.05, coolant, 60),
  );

  kit.merge(root);

  return kit.center(root);
});
