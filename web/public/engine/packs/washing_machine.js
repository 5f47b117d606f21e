// Front-loading washing machine: white cabinet, round door with its glass window onto the
// perforated drum, the control strip with drawer, dial, display and buttons, the pump filter flap
// and the levelling feet.
window.twhqPack('washing_machine', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box } = kit;
  const part = kit.parts(root);
  // A disc or ring facing the front (+z).
  const facing = (geometry) => geometry.rotateX(Math.PI / 2);

  const white = mat('#f5f6f7', 0.35);
  const panelGrey = mat('#dfe2e6', 0.35);
  const chrome = mat('#c5cbd1', 0.2, 0.8);
  const dark = mat('#2b2f35', 0.5);

  const W = 2.0;
  const H = 2.6;
  const D = 1.8;
  const front = D / 2;
  const doorY = -0.25;

  // Cabinet: the box with a round opening in its front for the door.
  const face = new THREE.Shape();
  face.moveTo(-W / 2, -H / 2);
  face.lineTo(W / 2, -H / 2);
  face.lineTo(W / 2, H / 2 - 0.45);
  face.lineTo(-W / 2, H / 2 - 0.45);
  const hole = new THREE.Path();
  hole.absarc(0, doorY, 0.62, 0, Math.PI * 2, true);
  face.holes.push(hole);
  part(
    'cabinet',
    mesh(new THREE.ExtrudeGeometry(face, { depth: 0.04, bevelEnabled: false, curveSegments: 32 }), white, 0, 0, front - 0.04),
    box(W, 0.04, D, white, 0, H / 2 - 0.02, 0),
    box(W, 0.04, D, white, 0, -H / 2 + 0.02, 0),
    box(0.04, H, D, white, -W / 2 + 0.02, 0, 0),
    box(0.04, H, D, white, W / 2 - 0.02, 0, 0),
    box(W, H, 0.04, white, 0, 0, -D / 2 + 0.02),
    mesh(new THREE.RingGeometry(0.5, 0.64, 40), mat('#3a3d42', 0.7), 0, doorY, front + 0.005),
  );

  // Drum: perforated stainless steel, seen through the glass.
  const drum = part('drum', mesh(facing(new THREE.CylinderGeometry(0.6, 0.6, 1.2, 32, 1, true)), mat('#aab1b8', 0.3, 0.7, { side: THREE.DoubleSide }), 0, doorY, front - 0.65));
  drum.add(mesh(new THREE.CircleGeometry(0.6, 32), mat('#8f969d', 0.35, 0.7), 0, doorY, front - 1.24));
  for (let i = 0; i < 3; i++) {
    const a = (i * Math.PI * 2) / 3 + 0.3;
    const paddle = box(0.1, 0.1, 1.1, mat('#b8bec4', 0.3, 0.7), Math.cos(a) * 0.54, doorY + Math.sin(a) * 0.54, front - 0.65);
    paddle.rotation.z = a;
    drum.add(paddle);
  }
  for (let r = 0; r < 3; r++)
    for (let i = 0; i < 14; i++) {
      const a = (i / 14) * Math.PI * 2 + r * 0.2;
      drum.add(mesh(new THREE.CircleGeometry(0.02, 6), dark, Math.cos(a) * 0.2 * (r + 1), doorY + Math.sin(a) * 0.2 * (r + 1), front - 1.235));
    }

  // Door: a chrome-trimmed ring on its hinge side, the domed glass, and the handle on the right.
  part(
    'door',
    mesh(new THREE.TorusGeometry(0.6, 0.09, 12, 40), mat('#e9ecef', 0.3), 0, doorY, front + 0.1),
    mesh(new THREE.TorusGeometry(0.69, 0.025, 8, 40), chrome, 0, doorY, front + 0.12),
    box(0.08, 0.3, 0.08, dark, -0.72, doorY, front + 0.06),
  );
  part('door_glass', mesh(new THREE.SphereGeometry(0.8, 28, 8, 0, Math.PI * 2, 0, 0.7).rotateX(Math.PI / 2).scale(1, 1, 0.5), mat('#a9d3ee', 0.05, 0.1, { transparent: true, opacity: 0.35, depthWrite: false }), 0, doorY, front - 0.256));
  part('door_handle', box(0.1, 0.34, 0.06, chrome, 0.62, doorY, front + 0.16));

  // Control strip across the top front.
  const stripY = H / 2 - 0.225;
  part('control_panel', box(W, 0.45, 0.06, panelGrey, 0, stripY, front - 0.02));
  part(
    'detergent_drawer',
    box(0.6, 0.32, 0.03, mat('#eceef0', 0.35), -0.62, stripY, front + 0.025),
    box(0.3, 0.06, 0.02, dark, -0.62, stripY - 0.1, front + 0.045),
  );
  part(
    'program_dial',
    mesh(facing(new THREE.CylinderGeometry(0.15, 0.16, 0.07, 28)), chrome, 0.15, stripY, front + 0.045),
    box(0.02, 0.1, 0.02, dark, 0.15, stripY + 0.06, front + 0.085),
  );
  part(
    'display',
    box(0.34, 0.16, 0.01, mat('#14181c', 0.3), 0.55, stripY + 0.05, front + 0.015),
    box(0.2, 0.07, 0.005, mat('#7fe0ff', 0.3, 0, { emissive: '#36c0ff', emissiveIntensity: 0.9 }), 0.55, stripY + 0.05, front + 0.022),
  );
  const buttons = part('buttons');
  for (let i = 0; i < 4; i++) buttons.add(mesh(facing(new THREE.CylinderGeometry(0.035, 0.035, 0.03, 14)), mat(i === 3 ? '#3a9b50' : '#9aa1a8', 0.4), 0.41 + i * 0.1, stripY - 0.12, front + 0.02));

  part('filter_cover', box(0.34, 0.3, 0.02, mat('#e7e9ec', 0.4), 0.65, -H / 2 + 0.22, front + 0.01), box(0.1, 0.03, 0.01, dark, 0.65, -H / 2 + 0.33, front + 0.022));
  const feet = part('feet');
  for (const x of [-W / 2 + 0.18, W / 2 - 0.18])
    for (const z of [-D / 2 + 0.18, D / 2 - 0.18]) feet.add(mesh(new THREE.CylinderGeometry(0.08, 0.1, 0.1, 14), dark, x, -H / 2 - 0.05, z));

  kit.merge(root);

  return kit.center(root);
});
