// Countertop microwave oven: the steel cabinet, the door with its dark mesh window onto the lit
// cavity and its glass turntable, the control panel with display, keypad and dial, and hidden
// behind the panel the magnetron and the waveguide that carries its microwaves to the cavity.
window.twhqPack('microwave', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const body = mat('#d9dcdf', 0.35, 0.35);
  const black = mat('#1c1d20', 0.35);
  const cavityMat = mat('#e9e6da', 0.5, 0.1);

  const W = 3.0;
  const H = 1.75;
  const D = 2.1;
  const panelW = 0.8;
  const front = D / 2;
  const cavW = W - panelW - 0.3;
  const cavX = -W / 2 + 0.12 + cavW / 2;
  const cavH = H - 0.35;
  const cavD = D - 0.35;

  // Cabinet: the wrap-around shell, back and base, with feet and side vents.
  const cabinet = part(
    'cabinet',
    box(W, 0.04, D, body, 0, H - 0.02, 0),
    box(0.04, H, D, body, -W / 2 + 0.02, H / 2, 0),
    box(0.04, H, D, body, W / 2 - 0.02, H / 2, 0),
    box(W, H, 0.04, body, 0, H / 2, -D / 2 + 0.02),
    box(W, 0.06, D, mat('#9ea3a8', 0.5, 0.3), 0, 0.03, 0),
  );
  for (const x of [-W / 2 + 0.25, W / 2 - 0.25]) for (const z of [-D / 2 + 0.25, D / 2 - 0.25]) cabinet.add(cyl(0.08, 0.08, 0.06, black, x, -0.03, z, 12));
  for (let i = 0; i < 9; i++) cabinet.add(box(0.01, 0.04, 0.55, black, W / 2 + 0.001, H - 0.35 - i * 0.08, -0.3));

  // Cavity: the painted inner box, lit while the oven runs.
  const cavZ = front - 0.06 - cavD / 2;
  const cavY = 0.12 + cavH / 2;
  const cavity = part(
    'cavity',
    box(cavW, 0.02, cavD, cavityMat, cavX, 0.12, cavZ),
    box(cavW, 0.02, cavD, cavityMat, cavX, 0.12 + cavH, cavZ),
    box(0.02, cavH, cavD, cavityMat, cavX - cavW / 2, cavY, cavZ),
    box(0.02, cavH, cavD, cavityMat, cavX + cavW / 2, cavY, cavZ),
    box(cavW, cavH, 0.02, cavityMat, cavX, cavY, cavZ - cavD / 2),
  );
  cavity.add(mesh(new THREE.PlaneGeometry(cavW * 0.3, 0.02), mat('#fff4cc', 0.4, 0, { emissive: '#fff0c0', emissiveIntensity: 1.0 }), cavX, 0.11 + cavH, front - 0.5).rotateX(Math.PI / 2));

  // Turntable: the glass plate on its roller ring and the drive coupling.
  const ty = 0.2;
  part(
    'turntable',
    cyl(0.62, 0.62, 0.03, mat('#cfe6ef', 0.1, 0.1, { transparent: true, opacity: 0.6 }), cavX, ty + 0.06, front - 0.06 - cavD / 2, 48),
    mesh(new THREE.TorusGeometry(0.4, 0.025, 8, 40).rotateX(Math.PI / 2), black, cavX, ty + 0.02, front - 0.06 - cavD / 2),
    cyl(0.08, 0.08, 0.06, black, cavX, ty, front - 0.06 - cavD / 2, 16),
  );

  // Door: a black frame round the window with the handle recess on the panel side.
  const doorW = W - panelW;
  const doorX = -W / 2 + doorW / 2;
  const doorShape = new THREE.Shape();
  doorShape.moveTo(-doorW / 2, 0.06);
  doorShape.lineTo(doorW / 2, 0.06);
  doorShape.lineTo(doorW / 2, H);
  doorShape.lineTo(-doorW / 2, H);
  const hole = new THREE.Path();
  hole.moveTo(-doorW / 2 + 0.22, 0.3);
  hole.lineTo(-doorW / 2 + 0.22, H - 0.24);
  hole.lineTo(doorW / 2 - 0.38, H - 0.24);
  hole.lineTo(doorW / 2 - 0.38, 0.3);
  doorShape.holes.push(hole);
  part(
    'door',
    mesh(new THREE.ExtrudeGeometry(doorShape, { depth: 0.08, bevelEnabled: true, bevelSize: 0.015, bevelThickness: 0.015, bevelSegments: 2 }), mat('#26282c', 0.3, 0.2), doorX, 0, front),
    box(0.08, H - 0.5, 0.06, mat('#c7ccd1', 0.25, 0.6), doorX + doorW / 2 - 0.18, H / 2 + 0.03, front + 0.14),
    box(0.06, 0.06, 0.08, mat('#c7ccd1', 0.25, 0.6), doorX + doorW / 2 - 0.18, 0.42, front + 0.09),
    box(0.06, 0.06, 0.08, mat('#c7ccd1', 0.25, 0.6), doorX + doorW / 2 - 0.18, H - 0.3, front + 0.09),
  );
  // Window: tinted glass with the perforated screen seen as a grid of dots.
  const winW = doorW - 0.6;
  const winH = H - 0.54;
  const winX = doorX - 0.08;
  const windowPart = part('window', box(winW, winH, 0.02, mat('#2a3a3c', 0.05, 0.2, { transparent: true, opacity: 0.45, depthWrite: false }), winX, 0.3 + winH / 2, front + 0.04));
  for (let i = 0; i < 26; i++)
    for (let j = 0; j < 13; j++)
      windowPart.add(box(0.025, 0.025, 0.005, mat('#0d0e10', 0.6), winX - winW / 2 + 0.06 + (i * (winW - 0.12)) / 25, 0.36 + (j * (winH - 0.12)) / 12, front + 0.053));

  // Control panel: the strip right of the door with the display, keypad, dial and door button.
  const px = W / 2 - panelW / 2;
  const cp = part(
    'control_panel',
    box(panelW, H - 0.06, 0.05, mat('#2c2e33', 0.35, 0.2), px, H / 2 + 0.03, front + 0.025),
    box(0.6, 0.22, 0.02, mat('#0c1a12', 0.3), px, H - 0.26, front + 0.06),
    box(0.42, 0.1, 0.01, mat('#6cff9a', 0.3, 0, { emissive: '#3cf07a', emissiveIntensity: 1.1 }), px, H - 0.26, front + 0.072),
    mesh(new THREE.CylinderGeometry(0.16, 0.17, 0.08, 28).rotateX(Math.PI / 2), mat('#c7ccd1', 0.25, 0.6), px, 0.55, front + 0.09),
    box(0.03, 0.1, 0.02, black, px, 0.62, front + 0.135),
    box(0.5, 0.14, 0.04, mat('#c7ccd1', 0.3, 0.5), px, 0.22, front + 0.07),
  );
  for (let r = 0; r < 4; r++)
    for (let c = 0; c < 3; c++) cp.add(box(0.14, 0.09, 0.03, mat('#8e949b', 0.4, 0.2), px - 0.18 + c * 0.18, H - 0.52 - r * 0.14, front + 0.06));

  // Magnetron: behind the panel, a block with its cooling fins, the magnets and the antenna dome.
  const mx = W / 2 - panelW / 2 + 0.02;
  const my = H - 0.55;
  const mz = -0.1;
  const magnetron = part(
    'magnetron',
    box(0.42, 0.42, 0.42, mat('#b9bec4', 0.35, 0.5), mx, my, mz),
    cyl(0.18, 0.18, 0.1, mat('#5a5d62', 0.5, 0.3), mx, my + 0.26, mz, 20),
    cyl(0.18, 0.18, 0.1, mat('#5a5d62', 0.5, 0.3), mx, my - 0.26, mz, 20),
    mesh(new THREE.CylinderGeometry(0.06, 0.08, 0.14, 16).rotateZ(Math.PI / 2), mat('#d8dbde', 0.3, 0.5), mx - 0.28, my, mz),
  );
  for (let i = 0; i < 6; i++) magnetron.add(box(0.44, 0.01, 0.5, mat('#cfd3d7', 0.3, 0.5), mx + 0.04, my - 0.18 + i * 0.07, mz - 0.05));
  // Waveguide: a rectangular duct from the antenna into the cavity's side wall.
  const wx0 = mx - 0.36;
  const wx1 = cavX + cavW / 2;
  part(
    'waveguide',
    box(wx0 - wx1 + 0.04, 0.22, 0.46, mat('#c49a5a', 0.35, 0.45), (wx0 + wx1) / 2, my, mz),
    box(0.02, 0.3, 0.55, mat('#a9804a', 0.4, 0.4), wx1 + 0.01, my, mz),
  );

  kit.merge(root);

  return kit.center(root);
});
