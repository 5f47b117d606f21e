// Wall light switch: the square white face plate with its two fixing screws, the rocker tilted
// to "on", and behind the plate the switch body with its brass screw terminals and, inside, the
// silver contacts the rocker closes.
window.twhqPack('part_switch', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const white = mat('#f3f2ee', 0.35);
  const brass = mat('#c9a24a', 0.3, 0.6);
  const body = mat('#d8dadd', 0.5);

  const S = 4.1; // half the plate's width, inside its bevel
  const T = 0.7; // plate thickness

  // Plate: a bevelled square with the opening for the rocker.
  const outline = new THREE.Shape();
  const r = 0.5;
  outline.moveTo(-S + r, -S);
  outline.lineTo(S - r, -S);
  outline.quadraticCurveTo(S, -S, S, -S + r);
  outline.lineTo(S, S - r);
  outline.quadraticCurveTo(S, S, S - r, S);
  outline.lineTo(-S + r, S);
  outline.quadraticCurveTo(-S, S, -S, S - r);
  outline.lineTo(-S, -S + r);
  outline.quadraticCurveTo(-S, -S, -S + r, -S);
  const opening = new THREE.Path();
  opening.moveTo(-1.35, -2.1);
  opening.lineTo(-1.35, 2.1);
  opening.lineTo(1.35, 2.1);
  opening.lineTo(1.35, -2.1);
  outline.holes.push(opening);
  const bevel = 0.12;
  part('plate', mesh(new THREE.ExtrudeGeometry(outline, { depth: T - 2 * bevel, bevelEnabled: true, bevelSize: 0.2, bevelThickness: bevel, bevelSegments: 3, curveSegments: 10 }), white, 0, 0, bevel));

  // Rocker: the paddle in the opening, pressed in at the bottom, with the red "on" mark.
  const rocker = part(
    'rocker',
    box(2.5, 3.95, 0.5, mat('#fbfbf8', 0.3), 0, 0, 0),
    box(0.5, 0.12, 0.02, mat('#d23a2f', 0.4), 0, 1.5, 0.26),
  );
  rocker.position.set(0, 0, T - 0.05);
  rocker.rotation.x = -0.12;

  // Housing: the switch body behind the plate, with its mounting frame.
  const back = -3.0;
  part(
    'housing',
    box(5.4, 5.4, 0.15, mat('#a7adb3', 0.35, 0.5), 0, 0, -0.08),
    box(4.4, 4.6, -back - 0.15, body, 0, 0, back / 2 - 0.08),
  );
  // Terminals: brass clamps on two sides of the body, each with its screw.
  const terminals = part('terminals');
  for (const [x, y] of [[2.2, 1.2], [2.2, -1.2], [-2.2, 0]]) {
    const s = Math.sign(x);
    terminals.add(box(0.5, 0.9, 0.9, brass, x + s * 0.25, y, back + 1.1));
    terminals.add(mesh(new THREE.CylinderGeometry(0.28, 0.28, 0.14, 16).rotateZ(Math.PI / 2), brass, x + s * 0.57, y, back + 1.1));
    terminals.add(box(0.05, 0.06, 0.4, mat('#7d6428', 0.4, 0.5), x + s * 0.65, y, back + 1.1));
  }
  // Contacts: the fixed silver contact and the moving one on its blade, inside the body.
  part(
    'contacts',
    cyl(0.32, 0.32, 0.18, mat('#e2e5e8', 0.15, 0.7), 0.4, 0.9, back + 1.5, 20).rotateX(Math.PI / 2),
    cyl(0.32, 0.32, 0.18, mat('#e2e5e8', 0.15, 0.7), 0.4, 0.9, back + 1.7, 20).rotateX(Math.PI / 2),
    box(2.0, 0.35, 0.1, mat('#b87333', 0.35, 0.55), -0.4, 0.9, back + 1.85),
    box(2.0, 0.35, 0.1, mat('#b87333', 0.35, 0.55), 1.2, 0.9, back + 1.35),
  );
  // Screws: the two raised-head screws that hold the plate to the box.
  const screws = part('screws');
  for (const y of [-3.2, 3.2]) {
    screws.add(mesh(new THREE.SphereGeometry(0.32, 18, 8, 0, Math.PI * 2, 0, Math.PI / 2).rotateX(Math.PI / 2).scale(1, 1, 0.5), mat('#d9dcdf', 0.25, 0.6), 0, y, T));
    screws.add(box(0.5, 0.07, 0.1, mat('#555a60', 0.5), 0, y, T + 0.14));
  }

  kit.merge(root);

  return kit.center(root);
});
