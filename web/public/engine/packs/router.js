// Wi-Fi router with a smoked see-through cover over its circuit board: the processor under its
// heat sink, the radio chips in their shielding cans wired to the four antennas, the row of status
// lights along the front, and the Ethernet ports and power jack across the back.
window.twhqPack('router', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, tube } = kit;
  const part = kit.parts(root);

  const black = mat('#1c1d21', 0.45);
  const cover = mat('#5a6272', 0.1, 0, { transparent: true, opacity: 0.32, depthWrite: false });
  const pcb = mat('#1f6b45', 0.5);
  const tin = mat('#c3c8ce', 0.3, 0.75);

  const W = 4.2;
  const D = 2.8;
  const H = 0.55;

  // Case: the black base tray with feet, and the clear smoked top with rounded edges.
  const rounded = (path, w, d, r) => {
    path.moveTo(-w / 2 + r, -d / 2);
    path.lineTo(w / 2 - r, -d / 2);
    path.quadraticCurveTo(w / 2, -d / 2, w / 2, -d / 2 + r);
    path.lineTo(w / 2, d / 2 - r);
    path.quadraticCurveTo(w / 2, d / 2, w / 2 - r, d / 2);
    path.lineTo(-w / 2 + r, d / 2);
    path.quadraticCurveTo(-w / 2, d / 2, -w / 2, d / 2 - r);
    path.lineTo(-w / 2, -d / 2 + r);
    path.quadraticCurveTo(-w / 2, -d / 2, -w / 2 + r, -d / 2);
    return path;
  };
  const top = rounded(new THREE.Shape(), W, D, 0.3);
  // The cover's rim: the outline less a window onto the board.
  const rim = rounded(new THREE.Shape(), W, D, 0.3);
  rim.holes.push(rounded(new THREE.Path(), W - 0.36, D - 0.36, 0.16));
  const slabOf = (shape, h, material, y) => {
    const g = new THREE.ExtrudeGeometry(shape, { depth: h, bevelEnabled: true, bevelSize: 0.04, bevelThickness: 0.04, bevelSegments: 3, curveSegments: 8 });
    return mesh(g.rotateX(Math.PI / 2), material, 0, y, 0);
  };
  part(
    'case',
    slabOf(top, 0.14, black, 0.18),
    slabOf(top, H - 0.26, cover, H - 0.04),
    slabOf(rim, 0.06, mat('#2a2c31', 0.35), H + 0.01),
    ...[-1, 1].flatMap((sx) => [-1, 1].map((sz) => cyl(0.12, 0.14, 0.05, mat('#0e0e10', 0.8), sx * (W / 2 - 0.4), 0.015, sz * (D / 2 - 0.35), 16))),
  );

  // Circuit board inside, with its small parts.
  const boardY = 0.23;
  const board = part('circuit_board', box(W - 0.3, 0.04, D - 0.3, pcb, 0, boardY, 0));
  for (let i = 0; i < 12; i++) board.add(box(0.1, 0.04, 0.06, mat('#b08a5a', 0.5), -1.5 + i * 0.12, boardY + 0.04, 0.85));
  for (let i = 0; i < 3; i++) board.add(cyl(0.07, 0.07, 0.16, mat('#2a3f7a', 0.4), 1.5, boardY + 0.1, -0.2 + i * 0.22, 14));
  board.add(box(0.5, 0.05, 0.3, mat('#2a2c30', 0.4), -1.2, boardY + 0.045, -0.1), box(0.5, 0.05, 0.3, mat('#2a2c30', 0.4), -1.2, boardY + 0.045, 0.35));

  // Processor: a square chip with a finned heat sink on it, in the middle of the board.
  const cpu = part('processor', box(0.55, 0.05, 0.55, mat('#26282c', 0.4, 0.2), 0.1, boardY + 0.045, 0.15));
  for (let i = 0; i < 7; i++) cpu.add(box(0.04, 0.16, 0.5, mat('#9ea6ae', 0.35, 0.6), -0.12 + i * 0.075, boardY + 0.15, 0.15));
  // Radio chips: one shielded can for each band, near the antennas at the back.
  const radio = part('radio_chip');
  for (const x of [-0.9, 1.0]) {
    radio.add(box(0.7, 0.08, 0.5, tin, x, boardY + 0.06, -0.75));
    radio.add(box(0.3, 0.01, 0.3, mat('#8e959c', 0.4, 0.6), x, boardY + 0.105, -0.75));
  }

  // Antennas: four paddles on swivel knuckles along the back edge, wired from the radios.
  const antennas = part('antennas');
  [-1.6, -0.55, 0.55, 1.6].forEach((x, i) => {
    const lean = (i - 1.5) * 0.12;
    antennas.add(box(0.22, 0.22, 0.2, black, x, 0.38, -D / 2 - 0.1));
    const knuckle = mesh(new THREE.CylinderGeometry(0.09, 0.09, 0.24, 16).rotateZ(Math.PI / 2), black, x, 0.5, -D / 2 - 0.1);
    antennas.add(knuckle);
    const paddle = new THREE.Mesh(new THREE.CapsuleGeometry(0.1, 2.0, 6, 16).scale(1, 1, 0.45), black);
    paddle.position.set(x + Math.sin(lean) * 1.15, 0.5 + Math.cos(lean) * 1.15, -D / 2 - 0.1);
    paddle.rotation.z = -lean;
    antennas.add(paddle);
    antennas.add(tube([[x * 0.55 + (x < 0 ? -0.3 : 0.4), boardY + 0.08, -0.75], [x, boardY + 0.08, -1.1], [x, 0.38, -D / 2 - 0.02]], 0.012, mat('#1a1a1a', 0.6), 12));
  });

  // Back panel: the blue WAN port, four yellow LAN ports and the round power jack.
  const ports = part('ethernet_ports');
  const portX = [-0.25, 0.2, 0.55, 0.9, 1.25];
  portX.forEach((x, i) => {
    ports.add(box(0.3, 0.24, 0.06, mat(i === 0 ? '#2f6fd0' : '#e3b73a', 0.45), x, 0.3, -D / 2 - 0.015));
    ports.add(box(0.2, 0.14, 0.02, mat('#0b0b0d', 0.5), x, 0.29, -D / 2 - 0.05));
    ports.add(box(0.06, 0.04, 0.02, mat('#7fe08a', 0.3, 0, { emissive: '#3ad04a', emissiveIntensity: 0.8 }), x - 0.1, 0.39, -D / 2 - 0.05));
  });
  part(
    'power_jack',
    mesh(new THREE.CylinderGeometry(0.1, 0.1, 0.06, 20).rotateX(Math.PI / 2), mat('#2a2c30', 0.4), -1.15, 0.3, -D / 2 - 0.03),
    mesh(new THREE.CylinderGeometry(0.045, 0.045, 0.07, 14).rotateX(Math.PI / 2), mat('#0b0b0d', 0.5), -1.15, 0.3, -D / 2 - 0.04),
    mesh(new THREE.CylinderGeometry(0.015, 0.015, 0.08, 8).rotateX(Math.PI / 2), tin, -1.15, 0.3, -D / 2 - 0.04),
  );

  // Status lights: power, internet, two Wi-Fi bands, LAN and WPS along the rim's front edge.
  const lights = part('status_lights');
  const colours = ['#4cff6a', '#4cff6a', '#53b8ff', '#53b8ff', '#4cff6a', '#ffb13b'];
  colours.forEach((c, i) => {
    const x = -1.25 + i * 0.5;
    lights.add(mesh(new THREE.CylinderGeometry(0.055, 0.055, 0.03, 16), mat(c, 0.3, 0, { emissive: c, emissiveIntensity: 1.2 }), x, H + 0.06, D / 2 - 0.1));
    lights.add(mesh(new THREE.CylinderGeometry(0.075, 0.075, 0.012, 16), mat('#3a3d44', 0.4), x, H + 0.052, D / 2 - 0.1));
  });

  kit.merge(root);

  return kit.center(root);
});
