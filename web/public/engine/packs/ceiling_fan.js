// Ceiling fan: the canopy at the ceiling, the downrod, the motor housing with its capacitor box on
// top, five steel blade arms holding the long wooden blades, and the frosted light kit below.
window.twhqPack('ceiling_fan', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, tube } = kit;
  const part = kit.parts(root);
  const lathe = (points, material, segments = 40, y = 0) =>
    mesh(new THREE.LatheGeometry(points.map(([r, h]) => new THREE.Vector2(r, h)), segments), material, 0, y, 0);

  const white = mat('#eceae4', 0.45);
  const bronze = mat('#8a6a48', 0.35, 0.6);
  const steel = mat('#b9bec4', 0.3, 0.75);
  const wood = mat('#8a5a32', 0.55);
  const woodEdge = mat('#6a4426', 0.6);

  const top = 3.2;
  const motorY = 1.0;

  // Canopy: a bell against the ceiling plate that hides the hanging hook.
  part(
    'canopy',
    lathe([[0, top], [0.55, top], [0.55, top - 0.05], [0.5, top - 0.2], [0.32, top - 0.42], [0.12, top - 0.5], [0, top - 0.5]], bronze, 40),
    mesh(new THREE.TorusGeometry(0.55, 0.025, 8, 40).rotateX(Math.PI / 2), steel, 0, top - 0.04, 0),
  );
  part(
    'downrod',
    cyl(0.06, 0.06, top - 0.5 - motorY - 0.3, steel, 0, (top - 0.5 + motorY + 0.3) / 2, 0, 16),
    cyl(0.1, 0.12, 0.14, bronze, 0, motorY + 0.38, 0, 20),
  );

  // Motor housing: a drum with rounded top and bottom shells and a band of vents.
  part(
    'motor_housing',
    lathe([[0, motorY + 0.32], [0.4, motorY + 0.32], [0.76, motorY + 0.18], [0.9, motorY + 0.04], [0.9, motorY - 0.1], [0.78, motorY - 0.22], [0.48, motorY - 0.29], [0, motorY - 0.3]], white, 48),
    mesh(new THREE.TorusGeometry(0.9, 0.035, 8, 48).rotateX(Math.PI / 2), bronze, 0, motorY - 0.03, 0),
    mesh(new THREE.TorusGeometry(0.8, 0.022, 8, 48).rotateX(Math.PI / 2), bronze, 0, motorY + 0.15, 0),
  );
  // The running capacitor sits in its own box on the housing's top, wired up the downrod.
  const capX = 0.36;
  part(
    'capacitor',
    box(0.26, 0.16, 0.14, mat('#2a4e8c', 0.4), capX, motorY + 0.38, 0.14),
    box(0.2, 0.01, 0.11, mat('#e8e8e8', 0.5), capX, motorY + 0.465, 0.14),
    tube([[capX - 0.12, motorY + 0.42, 0.14], [0.08, motorY + 0.52, 0.06], [0.07, motorY + 0.8, 0.05]], 0.012, mat('#c23a2a', 0.5), 16),
  );

  // Five blade arms from the housing rim, and the blades screwed beneath their ends.
  const arms = part('blade_arms');
  const blades = part('blades');
  for (let i = 0; i < 5; i++) {
    const a = (i / 5) * Math.PI * 2;
    const c = Math.cos(a);
    const s = Math.sin(a);
    const arm = new THREE.Group();
    arm.add(box(0.7, 0.05, 0.2, steel, 1.12, motorY - 0.12, 0), box(0.18, 0.14, 0.16, steel, 0.82, motorY - 0.08, 0));
    const bladeShape = new THREE.Shape();
    bladeShape.moveTo(0, -0.26);
    bladeShape.lineTo(2.1, -0.36);
    bladeShape.quadraticCurveTo(2.5, 0, 2.1, 0.36);
    bladeShape.lineTo(0, 0.26);
    bladeShape.lineTo(0, -0.26);
    const blade = mesh(new THREE.ShapeGeometry(bladeShape, 10).rotateX(-Math.PI / 2), wood, 1.22, motorY - 0.17, 0);
    blade.rotation.x = 0.1;
    const under = mesh(new THREE.ShapeGeometry(bladeShape, 10).rotateX(Math.PI / 2), woodEdge, 1.22, motorY - 0.19, 0);
    under.rotation.x = 0.1;
    for (const m of [...arm.children]) {
      m.position.set(m.position.x * c, m.position.y, -m.position.x * s);
      m.rotation.y = a;
      arms.add(m);
    }
    for (const m of [blade, under]) {
      m.position.set(m.position.x * c, m.position.y, -m.position.x * s);
      m.rotation.order = 'YXZ';
      m.rotation.y = a;
      blades.add(m);
    }
  }

  // Light kit: a fitter cup under the housing and a frosted glass bowl with the lamp inside.
  part(
    'light_kit',
    cyl(0.3, 0.24, 0.12, bronze, 0, motorY - 0.36, 0, 32),
    mesh(new THREE.SphereGeometry(0.5, 32, 12, 0, Math.PI * 2, Math.PI / 2, Math.PI / 2), mat('#fff2d6', 0.3, 0, { emissive: '#ffd58a', emissiveIntensity: 0.55, side: THREE.DoubleSide }), 0, motorY - 0.42, 0),
    mesh(new THREE.TorusGeometry(0.5, 0.022, 8, 40).rotateX(Math.PI / 2), bronze, 0, motorY - 0.42, 0),
    mesh(new THREE.SphereGeometry(0.07, 12, 8), bronze, 0, motorY - 0.94, 0),
  );

  kit.merge(root);

  return kit.center(root);
});
