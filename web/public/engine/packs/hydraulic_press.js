// Four-column hydraulic press: bed, columns and crown make the frame; the cylinder on the crown
// drives the ram and upper die down onto a glowing billet on the lower die. The power pack
// (oil tank, pump and motor, hose) and the operator's panel stand beside it.
window.twhqPack('hydraulic_press', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.55);
  const { mesh, box } = kit;
  const part = kit.parts(root);
  const cyl = (r, h, material, x, y, z, segments = 24) => mesh(new THREE.CylinderGeometry(r, r, h, segments), material, x, y, z);

  const frame = mat('#2f5d8a', 0.5, 0.2);
  const chrome = mat('#d5dadf', 0.15, 0.85);
  const tool = mat('#70777f', 0.4, 0.6);
  const black = mat('#1e1e1e', 0.7);

  const colX = 0.75;
  const colZ = 0.55;
  part('bed', box(2.0, 0.6, 1.5, frame, 0, 0.3, 0), box(2.2, 0.08, 1.6, mat('#254a6e', 0.6), 0, 0.04, 0));
  const columns = part('columns');
  for (const x of [-colX, colX]) for (const z of [-colZ, colZ]) {
    columns.add(cyl(0.09, 2.3, chrome, x, 1.75, z, 18));
    columns.add(cyl(0.13, 0.08, tool, x, 2.95, z, 6));
  }
  part('crown', box(2.0, 0.5, 1.5, frame, 0, 3.15, 0));
  part(
    'hydraulic_cylinder',
    cyl(0.42, 0.9, mat('#3f6f9c', 0.45, 0.3), 0, 3.85, 0, 28),
    cyl(0.5, 0.1, frame, 0, 3.45, 0, 28),
    cyl(0.46, 0.1, frame, 0, 4.32, 0, 28),
  );
  // Ram: the piston rod down through the crown to the moving slide that rides on the columns.
  const ram = part('ram', cyl(0.22, 0.9, chrome, 0, 2.6, 0, 24), box(1.75, 0.35, 1.3, mat('#e3a72f', 0.5, 0.1), 0, 2.05, 0));
  for (const x of [-colX, colX]) for (const z of [-colZ, colZ]) ram.add(cyl(0.14, 0.4, tool, x, 2.05, z, 16));
  part('upper_die', box(0.8, 0.22, 0.7, tool, 0, 1.77, 0), box(0.5, 0.06, 0.45, mat('#5a6067', 0.3, 0.7), 0, 1.63, 0));
  part('lower_die', box(0.9, 0.3, 0.8, tool, 0, 0.75, 0), box(0.55, 0.06, 0.5, mat('#5a6067', 0.3, 0.7), 0, 0.93, 0));
  part('workpiece', cyl(0.2, 0.3, mat('#ff7a1a', 0.5, 0, { emissive: '#ff4a00', emissiveIntensity: 0.7 }), 0, 1.11, 0, 20));

  // Power pack beside the frame: tank, motor-driven pump, and the hose up to the cylinder.
  part('oil_tank', box(0.7, 0.6, 0.65, mat('#3d4a57', 0.6, 0.2), 1.6, 0.3, -0.3), cyl(0.06, 0.08, black, 1.45, 0.64, -0.2, 12));
  part(
    'pump_motor',
    mesh(new THREE.CylinderGeometry(0.17, 0.17, 0.45, 20).rotateZ(Math.PI / 2), mat('#4f7fb0', 0.45, 0.2), 1.62, 0.8, -0.35),
    mesh(new THREE.CylinderGeometry(0.12, 0.12, 0.18, 16).rotateZ(Math.PI / 2), tool, 1.3, 0.8, -0.35),
    box(0.55, 0.05, 0.3, tool, 1.55, 0.62, -0.35),
  );
  const hosePath = new THREE.CatmullRomCurve3([
    new THREE.Vector3(1.2, 0.8, -0.35),
    new THREE.Vector3(1.15, 1.8, -0.5),
    new THREE.Vector3(1.05, 3.2, -0.6),
    new THREE.Vector3(0.6, 3.9, -0.3),
    new THREE.Vector3(0.4, 3.95, -0.1),
  ]);
  part('hydraulic_hose', mesh(new THREE.TubeGeometry(hosePath, 30, 0.035, 8), black));

  // Operator's panel on its pedestal, in front and to the left.
  const panelX = -1.55;
  const panelZ = 0.7;
  const panel = part(
    'control_panel',
    box(0.1, 1.1, 0.1, tool, panelX, 0.55, panelZ),
    box(0.5, 0.4, 0.12, mat('#d9dde1', 0.5), panelX, 1.25, panelZ),
    box(0.22, 0.12, 0.01, mat('#1b3a55', 0.3, 0, { emissive: '#1e6fb0', emissiveIntensity: 0.4 }), panelX - 0.08, 1.33, panelZ + 0.065),
  );
  [['#2fb24c', 0.1], ['#d8322a', 0.18]].forEach(([color, dx]) =>
    panel.add(mesh(new THREE.CylinderGeometry(0.035, 0.035, 0.03, 14).rotateX(Math.PI / 2), mat(color, 0.4), panelX + dx, 1.16, panelZ + 0.07)),
  );
  part(
    'pressure_gauge',
    mesh(new THREE.CylinderGeometry(0.1, 0.1, 0.05, 24).rotateX(Math.PI / 2), chrome, panelX + 0.1, 1.36, panelZ + 0.08),
    mesh(new THREE.CircleGeometry(0.085, 24), mat('#ffffff', 0.5), panelX + 0.1, 1.36, panelZ + 0.106),
    box(0.008, 0.07, 0.004, mat('#c0201a', 0.5), panelX + 0.1, 1.38, panelZ + 0.11),
  );

  return kit.center(root);
});
