// Split air conditioner: the wall-mounted indoor unit above, the outdoor condensing unit below and
// to the side, the insulated refrigerant pipes between them, and the remote control.
window.twhqPack('air_conditioner', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.45);
  const { mesh, box } = kit;
  const part = kit.parts(root);

  const white = mat('#f4f5f6', 0.4);
  const offWhite = mat('#e6e8ea', 0.35);
  const grey = mat('#c9ccd0', 0.55, 0.1);
  const dark = mat('#2a2d31', 0.6);
  const copper = mat('#c07a45', 0.35, 0.7);

  // Indoor unit: long rounded body on the wall; its front panel, the filter under the top grille,
  // the swing louver along the bottom and the small display.
  const iy = 1.3;
  part(
    'indoor_unit',
    box(2.4, 0.62, 0.5, white, -0.3, iy, 0),
    mesh(new THREE.CylinderGeometry(0.25, 0.25, 2.4, 20, 1, false, 0, Math.PI).rotateZ(Math.PI / 2).rotateX(Math.PI).scale(1, 0.4, 1), white, -0.3, iy - 0.31, 0),
    box(2.3, 0.08, 0.36, dark, -0.3, iy - 0.3, 0.02),
  );
  part('front_panel', box(2.36, 0.5, 0.03, offWhite, -0.3, iy + 0.04, 0.26), box(2.2, 0.01, 0.005, grey, -0.3, iy - 0.12, 0.28));
  const filter = part('air_filter', box(2.2, 0.02, 0.38, mat('#9fb3c2', 0.8), -0.3, iy + 0.315, -0.02));
  for (let i = 0; i < 22; i++) filter.add(box(0.015, 0.02, 0.38, grey, -1.35 + i * 0.1, iy + 0.325, -0.02));
  const louver = part('louver', box(2.1, 0.02, 0.16, offWhite, -0.3, iy - 0.33, 0.2));
  louver.children[0].rotation.x = 0.5;
  part(
    'display',
    box(0.26, 0.09, 0.01, mat('#111418', 0.3), 0.55, iy - 0.1, 0.28),
    box(0.1, 0.045, 0.005, mat('#6fd0ff', 0.3, 0, { emissive: '#3fb8ff', emissiveIntensity: 0.9 }), 0.52, iy - 0.1, 0.287),
    mesh(new THREE.CircleGeometry(0.012, 10), mat('#7dff8a', 0.3, 0, { emissive: '#3fe05a', emissiveIntensity: 1 }), 0.64, iy - 0.1, 0.287),
  );

  // Outdoor unit: a metal cabinet with the fan behind a round grille, the coil on its back, the
  // compressor in the right-hand compartment, and the service valves on its side.
  const ox = 0.7;
  const oy = -0.95;
  const oz = 0.1;
  const w = 1.6;
  const h = 1.15;
  const d = 0.6;
  const cabinetMat = mat('#e4e2dc', 0.5, 0.05);
  const outdoor = part(
    'outdoor_unit',
    box(w, 0.06, d, cabinetMat, ox, oy + h / 2 - 0.03, oz),
    box(w, 0.06, d, cabinetMat, ox, oy - h / 2 + 0.03, oz),
    box(0.04, h, d, cabinetMat, ox - w / 2 + 0.02, oy, oz),
    box(0.04, h, d, cabinetMat, ox + w / 2 - 0.02, oy, oz),
  );
  // Front sheet with the round opening for the fan.
  const front = new THREE.Shape();
  front.moveTo(-w / 2, -h / 2);
  front.lineTo(w / 2, -h / 2);
  front.lineTo(w / 2, h / 2);
  front.lineTo(-w / 2, h / 2);
  const opening = new THREE.Path();
  opening.absarc(-0.25, 0, 0.48, 0, Math.PI * 2, true);
  front.holes.push(opening);
  outdoor.add(mesh(new THREE.ExtrudeGeometry(front, { depth: 0.03, bevelEnabled: false, curveSegments: 24 }), cabinetMat, ox, oy, oz + d / 2 - 0.03));
  for (const x of [ox - w / 2 + 0.15, ox + w / 2 - 0.15]) outdoor.add(box(0.12, 0.1, d + 0.1, dark, x, oy - h / 2 - 0.05, oz));
  const fx = ox - 0.25;
  const grille = part('fan_grille');
  for (const r of [0.1, 0.2, 0.3, 0.4, 0.47]) grille.add(mesh(new THREE.TorusGeometry(r, 0.008, 4, 40), dark, fx, oy, oz + d / 2 + 0.01));
  for (let i = 0; i < 4; i++) {
    const spoke = box(0.94, 0.012, 0.012, dark, fx, oy, oz + d / 2 + 0.01);
    spoke.rotation.z = (i * Math.PI) / 4;
    grille.add(spoke);
  }
  const fan = part('condenser_fan', mesh(new THREE.CylinderGeometry(0.07, 0.07, 0.08, 16).rotateX(Math.PI / 2), dark, fx, oy, oz + d / 2 - 0.08));
  for (let i = 0; i < 3; i++) {
    const blade = mesh(new THREE.SphereGeometry(0.2, 12, 6).scale(1, 0.45, 0.08), mat('#30343a', 0.5), 0, 0, 0);
    const a = (i * Math.PI * 2) / 3;
    blade.position.set(fx + Math.cos(a) * 0.22, oy + Math.sin(a) * 0.22, oz + d / 2 - 0.08);
    blade.rotation.set(0.3, 0, a);
    fan.add(blade);
  }
  const coil = part('condenser_coil', box(w - 0.1, h - 0.15, 0.05, mat('#8d9299', 0.6, 0.4), ox, oy, oz - d / 2 + 0.05));
  for (let i = 0; i < 30; i++) coil.add(box(0.012, h - 0.15, 0.07, mat('#b5b9be', 0.4, 0.6), ox - w / 2 + 0.1 + i * 0.048, oy, oz - d / 2 + 0.03));
  part(
    'compressor',
    mesh(new THREE.CapsuleGeometry(0.16, 0.3, 4, 16), mat('#1f1f22', 0.5, 0.3), ox + 0.5, oy - 0.12, oz),
    mesh(new THREE.CylinderGeometry(0.025, 0.025, 0.2, 8), copper, ox + 0.5, oy + 0.22, oz + 0.05),
  );
  const valves = part('service_valves');
  for (const [dy, r] of [[0.1, 0.045], [-0.06, 0.035]]) {
    valves.add(box(0.1, 0.1, 0.1, mat('#c9a23a', 0.35, 0.7), ox + w / 2 + 0.05, oy + dy, oz + 0.15));
    valves.add(mesh(new THREE.CylinderGeometry(r, r, 0.08, 12).rotateZ(Math.PI / 2), mat('#c9a23a', 0.35, 0.7), ox + w / 2 + 0.13, oy + dy, oz + 0.15));
  }

  // Refrigerant pipes: the pair of copper lines in white insulation, from the indoor unit's
  // right end down the wall to the outdoor unit's valves.
  const pipes = part('refrigerant_pipes');
  for (const [i, r, y] of [[0, 0.045, 0.1], [1, 0.035, -0.06]]) {
    const dz = 0.15 + i * 0.0;
    const path = new THREE.CatmullRomCurve3([
      new THREE.Vector3(0.9, iy - 0.1 - i * 0.08, -0.1),
      new THREE.Vector3(1.35 + i * 0.09, iy - 0.2, -0.1),
      new THREE.Vector3(1.6 + i * 0.09, iy - 0.8, 0),
      new THREE.Vector3(1.75 + i * 0.06, oy + 0.4, dz),
      new THREE.Vector3(ox + w / 2 + 0.17, oy + y, oz + dz),
    ]);
    pipes.add(mesh(new THREE.TubeGeometry(path, 32, r, 8), i ? copper : mat('#f2f2ee', 0.8)));
  }

  // Remote control, lying in front.
  const remote = part(
    'remote_control',
    box(0.16, 0.04, 0.5, white, -1.0, -1.3, 0.9),
    box(0.12, 0.005, 0.12, mat('#1b2a35', 0.3, 0, { emissive: '#24506d', emissiveIntensity: 0.4 }), -1.0, -1.278, 0.76),
  );
  for (let i = 0; i < 6; i++) remote.add(box(0.035, 0.01, 0.025, grey, -1.04 + (i % 2) * 0.08, -1.277, 0.88 + Math.floor(i / 2) * 0.06));
  remote.add(mesh(new THREE.CylinderGeometry(0.02, 0.02, 0.012, 10), mat('#d8322a', 0.4), -1.0, -1.276, 1.08));

  kit.merge(root);

  return kit.center(root);
});
