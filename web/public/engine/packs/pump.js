// End-suction centrifugal pump set on its baseplate: electric motor, coupling under its guard,
// bearing housing and the volute casing around the impeller (the casing is a little see-through,
// so the impeller shows), with suction and discharge nozzles and a gauge on the outlet.
window.twhqPack('pump', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.5);
  const { mesh, box } = kit;
  const part = kit.parts(root);
  // A cylinder lying along x (the shaft line).
  const along = (r, length, material, x, y = 0, z = 0, segments = 24) =>
    mesh(new THREE.CylinderGeometry(r, r, length, segments).rotateZ(Math.PI / 2), material, x, y, z);

  const blue = mat('#2c63b5', 0.45, 0.15);
  const pumpBlue = mat('#1f4f8f', 0.45, 0.2);
  const steel = mat('#b8bec4', 0.3, 0.7);
  const dark = mat('#33373c', 0.6, 0.3);
  const axis = 0.85; // height of the shaft line

  part('baseplate', box(3.9, 0.16, 1.0, mat('#4a5058', 0.7, 0.3), 0, 0.08, 0), box(3.7, 0.04, 0.85, dark, 0, 0.18, 0));

  // Motor: ribbed frame on feet.
  const motor = part('motor', along(0.45, 1.3, blue, -1.05, axis), box(1.0, 0.32, 0.7, blue, -1.05, 0.34, 0));
  for (let i = 0; i < 12; i++) {
    const a = (i / 12) * Math.PI * 2;
    const rib = box(1.2, 0.05, 0.05, blue, -1.05, axis + Math.sin(a) * 0.46, Math.cos(a) * 0.46);
    rib.rotation.x = -a;
    motor.add(rib);
  }
  motor.add(along(0.47, 0.06, blue, -0.38, axis));
  part('motor_fan_cover', along(0.43, 0.3, mat('#275aa3', 0.5, 0.1), -1.85, axis), along(0.3, 0.04, dark, -2.0, axis));
  part('terminal_box', box(0.32, 0.18, 0.3, blue, -0.95, axis + 0.55, 0), box(0.1, 0.06, 0.1, dark, -0.95, axis + 0.55, 0.18));

  // Shaft from the motor through the coupling and bearings into the casing.
  part('shaft', along(0.05, 1.3, steel, -0.05, axis, 0, 12));
  const guard = part(
    'coupling_guard',
    mesh(new THREE.CylinderGeometry(0.27, 0.27, 0.45, 20, 1, true, 0, Math.PI).rotateZ(Math.PI / 2), mat('#f0a020', 0.5, 0, { side: THREE.DoubleSide }), -0.12, axis, 0),
    box(0.45, 0.04, 0.54, mat('#f0a020', 0.5), -0.12, axis, 0),
  );
  guard.add(box(0.06, axis - 0.2, 0.06, dark, -0.12, (axis + 0.2) / 2, 0.22));
  guard.add(along(0.13, 0.12, dark, -0.12, axis, 0, 16));

  part(
    'bearing_housing',
    along(0.22, 0.55, pumpBlue, 0.4, axis),
    box(0.25, axis - 0.4, 0.4, pumpBlue, 0.4, (axis + 0.2) / 2 - 0.02, 0),
    along(0.26, 0.06, pumpBlue, 0.7, axis),
  );

  // Volute: a spiral that widens towards the outlet, extruded along the shaft.
  const volute = new THREE.Shape();
  const turns = 32;
  for (let i = 0; i <= turns; i++) {
    const a = (i / turns) * Math.PI * 2;
    const r = 0.5 + 0.17 * (i / turns);
    const p = [Math.cos(a) * r, Math.sin(a) * r];
    if (i === 0) volute.moveTo(...p);
    else volute.lineTo(...p);
  }
  volute.lineTo(0.67, 0.35);
  volute.lineTo(0.5, 0.35);
  volute.lineTo(0.5, 0);
  const casingMat = mat('#2a5ea8', 0.4, 0.2, { transparent: true, opacity: 0.55, depthWrite: false });
  const casing = mesh(new THREE.ExtrudeGeometry(volute, { depth: 0.42, bevelEnabled: true, bevelSize: 0.04, bevelThickness: 0.04, bevelSegments: 2, curveSegments: 4 }), casingMat, 0.78, axis, 0);
  // Turn the spiral to face along x with the outlet rising on top.
  casing.rotation.set(0, Math.PI / 2, Math.PI / 2);
  const casingPart = part('volute_casing', casing, box(0.3, 0.12, 0.4, pumpBlue, 1.0, 0.26, 0));
  casingPart.add(along(0.5, 0.05, pumpBlue, 0.78, axis));

  // Impeller inside: a shrouded disc with backward-curved vanes.
  const impeller = part('impeller', along(0.38, 0.04, mat('#c8892e', 0.35, 0.6), 0.92, axis), along(0.1, 0.2, mat('#c8892e', 0.35, 0.6), 1.02, axis, 0, 16));
  for (let i = 0; i < 6; i++) {
    const a = (i / 6) * Math.PI * 2;
    const vane = box(0.14, 0.03, 0.26, mat('#d99a3a', 0.35, 0.6), 1.02, axis + Math.sin(a) * 0.22, Math.cos(a) * 0.22);
    vane.rotation.x = -a + 0.5;
    impeller.add(vane);
  }

  // Suction nozzle straight out along the shaft line, discharge nozzle up from the volute's throat.
  const flange = (r, x, y, z, vertical) =>
    vertical ? mesh(new THREE.CylinderGeometry(r, r, 0.05, 20), steel, x, y, z) : along(r, 0.05, steel, x, y, z, 20);
  part('suction_nozzle', along(0.2, 0.55, pumpBlue, 1.45, axis), flange(0.3, 1.72, axis, 0, false));
  const outletTop = axis + 1.05;
  const discharge = part(
    'discharge_nozzle',
    mesh(new THREE.CylinderGeometry(0.15, 0.17, outletTop - axis - 0.55, 20), pumpBlue, 0.99, (outletTop + axis + 0.55) / 2, 0.18),
    flange(0.24, 0.99, outletTop, 0.18, true),
  );
  discharge.add(mesh(new THREE.CylinderGeometry(0.025, 0.025, 0.15, 8).rotateX(Math.PI / 2), steel, 0.99, outletTop - 0.25, 0.38));
  part(
    'pressure_gauge',
    mesh(new THREE.CylinderGeometry(0.1, 0.1, 0.05, 24).rotateX(Math.PI / 2), steel, 0.99, outletTop - 0.25, 0.48),
    mesh(new THREE.CircleGeometry(0.085, 24), mat('#ffffff', 0.5), 0.99, outletTop - 0.25, 0.507),
    box(0.008, 0.07, 0.004, mat('#c0201a', 0.5), 1.0, outletTop - 0.23, 0.51),
  );

  return kit.center(root);
});
