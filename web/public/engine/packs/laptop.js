// Laptop, open, with its keyboard deck lifted off the base to show the inside: the motherboard
// with the processor, the SSD and the blower fan with its heat pipe, the battery across the front,
// the ports in the side walls and the two hinges that carry the lid with its lit screen.
window.twhqPack('laptop', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, tube } = kit;
  const part = kit.parts(root);

  const shell = mat('#8e949c', 0.35, 0.55);
  const shellDark = mat('#5d636b', 0.45, 0.4);
  const keyMat = mat('#1f2125', 0.55);
  const pcb = mat('#1f5a3a', 0.55);
  const chip = mat('#202226', 0.4, 0.2);
  const copper = mat('#c97a45', 0.3, 0.75);

  const W = 5.0;
  const D = 3.4;
  const wall = 0.28;
  const lift = 1.1;

  // The bottom case tray: the base the other parts sit in.
  const tray = new THREE.Group();
  tray.add(box(W, 0.05, D, shellDark, 0, 0.025, 0));
  for (const z of [-D / 2 + 0.025, D / 2 - 0.025]) tray.add(box(W, wall, 0.05, shell, 0, wall / 2, z));
  for (const x of [-W / 2 + 0.025, W / 2 - 0.025]) tray.add(box(0.05, wall, D, shell, x, wall / 2, 0));
  root.add(tray);

  // Motherboard across the rear half, with its memory and small chips.
  const board = part('motherboard', box(4.4, 0.03, 1.35, pcb, -0.1, 0.07, -0.85));
  board.add(box(0.9, 0.04, 0.35, mat('#2d3036', 0.4, 0.3), -1.6, 0.1, -1.2), box(0.9, 0.04, 0.35, mat('#2d3036', 0.4, 0.3), -1.6, 0.1, -0.75));
  for (let i = 0; i < 4; i++) board.add(box(0.16, 0.03, 0.16, chip, 0.3 + i * 0.25, 0.1, -0.35));
  for (let i = 0; i < 8; i++) board.add(box(0.05, 0.04, 0.08, mat('#b08a5a', 0.5), -0.9 + i * 0.12, 0.1, -0.3));
  part('processor', box(0.55, 0.05, 0.55, mat('#2f6b3a', 0.55), 0.0, 0.1, -0.9), box(0.34, 0.04, 0.34, mat('#b9bec4', 0.3, 0.7), 0.0, 0.14, -0.9));
  part('storage', box(1.1, 0.03, 0.32, mat('#17181b', 0.5), -0.95, 0.1, -0.2), box(0.28, 0.035, 0.24, mat('#3a3d44', 0.4), -0.7, 0.12, -0.2), box(0.28, 0.035, 0.24, mat('#3a3d44', 0.4), -1.05, 0.12, -0.2), box(0.4, 0.005, 0.18, mat('#e6e6e6', 0.6), -1.3, 0.118, -0.2));

  // Blower fan at the rear right, its heat pipe from the processor and the fin stack at the vent.
  const fan = part(
    'cooling_fan',
    cyl(0.5, 0.5, 0.04, mat('#2a2c30', 0.5), 1.5, 0.08, -0.95, 36),
    mesh(new THREE.TorusGeometry(0.5, 0.02, 6, 36).rotateX(Math.PI / 2), mat('#2a2c30', 0.5), 1.5, 0.16, -0.95),
    cyl(0.14, 0.14, 0.12, mat('#3b3e44', 0.4), 1.5, 0.14, -0.95, 20),
    tube([[0.0, 0.18, -0.9], [0.6, 0.18, -1.3], [1.3, 0.18, -1.5], [2.3, 0.18, -1.5]], 0.04, copper, 30),
  );
  for (let i = 0; i < 21; i++) {
    const a = (i / 21) * Math.PI * 2;
    const blade = box(0.28, 0.1, 0.02, mat('#4a4e56', 0.4), 1.5 + Math.cos(a) * 0.28, 0.14, -0.95 - Math.sin(a) * 0.28);
    blade.rotation.y = a + 0.5;
    fan.add(blade);
  }
  for (let i = 0; i < 14; i++) fan.add(box(0.02, 0.2, 0.22, copper, 1.25 + i * 0.075, 0.14, -1.52));

  // Battery: the cell pack across the front of the case.
  part(
    'battery',
    box(3.8, 0.16, 1.3, mat('#26282d', 0.6), 0, 0.13, 0.85),
    box(1.2, 0.005, 0.5, mat('#d8d8d8', 0.6), -0.6, 0.213, 0.85),
    box(0.5, 0.005, 0.5, mat('#c0392b', 0.6), 0.4, 0.213, 0.85),
    ...[-1.42, -0.47, 0.47, 1.42].map((x) => box(0.02, 0.165, 1.28, mat('#1a1b1e', 0.6), x, 0.13, 0.85)),
  );

  // Ports in the side walls: USB-C pair and HDMI on the left, USB-A and the audio jack on the right.
  const ports = part('ports');
  const sidePort = (x, z, w, h, inner = '#0c0c0e') => {
    ports.add(box(0.03, h + 0.04, w + 0.04, mat('#b8bdc3', 0.3, 0.7), x, 0.15, z));
    ports.add(box(0.04, h, w, mat(inner, 0.5), x + Math.sign(x) * 0.005, 0.15, z));
  };
  sidePort(-W / 2 - 0.01, -0.9, 0.2, 0.07);
  sidePort(-W / 2 - 0.01, -0.55, 0.2, 0.07);
  sidePort(-W / 2 - 0.01, -0.1, 0.34, 0.1);
  sidePort(W / 2 + 0.01, 0.2, 0.3, 0.11, '#2f6fd0');
  ports.add(mesh(new THREE.CylinderGeometry(0.045, 0.045, 0.05, 14).rotateZ(Math.PI / 2), mat('#0c0c0e', 0.5), W / 2 + 0.01, 0.15, 0.7));

  // Keyboard: the top deck with its key grid, lifted off the base.
  const deckY = wall + lift;
  const keyboard = part('keyboard', box(W, 0.06, D, shell, 0, deckY, 0));
  const rows = [14, 14, 13, 12, 11];
  for (let r = 0; r < 5; r++) {
    const n = rows[r];
    const kw = 0.26;
    const gap = 0.045;
    const z = -1.15 + r * 0.31;
    const total = 4.1;
    const wide = (total - n * (kw + gap) + gap) / 2;
    let x = -total / 2;
    for (let k = 0; k < n; k++) {
      const w = k === 0 || k === n - 1 ? kw + wide : kw;
      keyboard.add(box(w, 0.05, 0.26, keyMat, x + w / 2, deckY + 0.05, z));
      x += w + gap;
    }
  }
  keyboard.add(box(1.6, 0.05, 0.26, keyMat, 0, deckY + 0.05, -1.15 + 5 * 0.31));
  part('touchpad', box(1.7, 0.012, 1.0, mat('#a7adb5', 0.25, 0.4), 0, deckY + 0.035, 1.05));

  // Hinges at the back edge and the lid tipped back from upright.
  const tilt = 0.3;
  const pivot = [0, wall + 0.06, -D / 2 - 0.02];
  const hinges = part('hinges');
  for (const x of [-1.8, 1.8]) hinges.add(mesh(new THREE.CylinderGeometry(0.08, 0.08, 0.6, 16).rotateZ(Math.PI / 2), mat('#3b3e44', 0.35, 0.6), x, pivot[1], pivot[2]));
  // A point d up the lid and n out of its face.
  const onLid = (x, d, n) => [x, pivot[1] + d * Math.cos(tilt) + n * Math.sin(tilt), pivot[2] - d * Math.sin(tilt) + n * Math.cos(tilt)];
  const flat = (w, h, t, material, x, d, n) => {
    const m = box(w, h, t, material, ...onLid(x, d, n));
    m.rotation.x = -tilt;
    return m;
  };
  const LH = 3.2;
  part('lid', flat(W, LH, 0.07, shell, 0, LH / 2 + 0.05, -0.04), flat(0.5, 0.5, 0.005, mat('#d9dde1', 0.2, 0.8), 0, LH / 2 + 0.1, -0.077));
  part(
    'screen',
    flat(W - 0.12, LH - 0.12, 0.01, mat('#0b0b0d', 0.3), 0, LH / 2 + 0.05, 0.0),
    flat(W - 0.4, LH - 0.45, 0.01, mat('#2b5fa8', 0.5, 0, { emissive: '#2c6fd4', emissiveIntensity: 0.75 }), 0, LH / 2 + 0.08, 0.004),
    flat(2.2, 1.4, 0.01, mat('#e8ecf2', 0.5, 0, { emissive: '#dde5f0', emissiveIntensity: 0.6 }), -0.6, LH / 2 + 0.25, 0.008),
    flat(2.2, 0.16, 0.01, mat('#9aa7b8', 0.5, 0, { emissive: '#8796ab', emissiveIntensity: 0.6 }), -0.6, LH / 2 + 0.88, 0.01),
    flat(1.4, 1.0, 0.01, mat('#f2b84b', 0.5, 0, { emissive: '#f2a93b', emissiveIntensity: 0.6 }), 1.1, LH / 2 - 0.25, 0.012),
    flat(W - 0.4, 0.16, 0.01, mat('#15181d', 0.5, 0, { emissive: '#15181d', emissiveIntensity: 0.5 }), 0, 0.38, 0.008),
  );

  kit.merge(root);

  return kit.center(root);
});
