// Treadle sewing machine: the black enamelled machine with gold lining on its wooden table and
// cast-iron treadle stand. The bed and pillar form the body, the arm reaches over to the head with
// its needle and presser foot above the feed dogs; the bobbin shows under the open slide plate;
// the thread runs from the spool pin through the guides; the treadle turns the flywheel whose belt
// drives the handwheel.
window.twhqPack('sewing_machine', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod, bar, tube } = kit;
  const part = kit.parts(root);

  const enamel = mat('#17181b', 0.25, 0.1);
  const gold = mat('#d6ab4a', 0.35, 0.7);
  const chrome = mat('#cfd4d9', 0.2, 0.85);
  const iron = mat('#2a2c30', 0.6, 0.4);
  const wood = mat('#8b5a2b', 0.55);
  const thread = mat('#c4322b', 0.6);

  // Extrudes a side outline (x, y) into a slab of depth d centred on z.
  const slab = (points, d, material, z = 0, bevel = 0.06) => {
    const shape = new THREE.Shape(points.map(([x, y]) => new THREE.Vector2(x, y)));
    const g = new THREE.ExtrudeGeometry(shape, { depth: d - 2 * bevel, bevelEnabled: true, bevelSize: bevel, bevelThickness: bevel, bevelSegments: 3, curveSegments: 10 });
    g.translate(0, 0, -(d - 2 * bevel) / 2);
    return mesh(g, material, 0, 0, z);
  };

  const bedTop = 0.28;
  const needleX = -1.25;

  // Body: the bed with its rounded ends, the chrome throat and slide plates and the pillar.
  part(
    'body',
    slab([[-1.75, 0.02], [1.65, 0.02], [1.7, bedTop], [-1.8, bedTop]], 1.3, enamel, 0, 0.04),
    slab([[0.55, bedTop - 0.02], [1.35, bedTop - 0.02], [1.3, 1.35], [0.75, 1.35]], 0.72, enamel, -0.15),
    box(0.5, 0.02, 0.5, chrome, needleX, bedTop + 0.01, 0.05),
    box(0.45, 0.02, 0.25, chrome, needleX - 0.05, bedTop + 0.01, 0.48),
    box(2.9, 0.012, 0.02, gold, -0.05, bedTop - 0.05, 0.66),
    box(0.02, 0.9, 0.01, gold, 0.95, 0.8, 0.22),
  );
  // Arm: the overhead arm from the pillar's top to the head that carries the needle bar.
  part(
    'arm',
    slab([[1.3, 1.25], [1.3, 1.75], [-1.15, 1.78], [-1.55, 1.72], [-1.6, 0.95], [-0.95, 0.95], [-0.9, 1.3], [0.75, 1.25]], 0.62, enamel, -0.15),
    box(1.9, 0.02, 0.01, gold, 0.05, 1.52, 0.165),
    box(0.5, 0.02, 0.01, gold, -1.27, 1.1, 0.165),
    box(0.02, 0.6, 0.01, gold, -1.5, 1.35, 0.165),
    box(0.4, 0.1, 0.01, mat('#e8dcb0', 0.5), 0.2, 1.62, 0.165),
    box(0.5, 0.72, 0.03, chrome, -1.27, 1.3, -0.48),
  );

  // Needle bar and needle, and the presser bar with its foot beside it.
  part(
    'needle',
    cyl(0.035, 0.035, 0.35, chrome, needleX, 0.8, 0.02, 12),
    cyl(0.05, 0.05, 0.08, chrome, needleX, 0.62, 0.02, 12),
    cyl(0.012, 0.005, 0.3, mat('#eef1f4', 0.15, 0.9), needleX, 0.44, 0.02, 8),
  );
  part(
    'presser_foot',
    cyl(0.03, 0.03, 0.45, chrome, needleX - 0.12, 0.73, -0.06, 12),
    box(0.12, 0.04, 0.28, chrome, needleX - 0.08, bedTop + 0.06, 0.04),
    box(0.05, 0.1, 0.05, chrome, needleX - 0.12, bedTop + 0.12, -0.06),
    box(0.1, 0.02, 0.06, chrome, needleX - 0.12, 1.0, 0.05),
  );
  const dogs = part('feed_dogs');
  for (const dx of [-0.1, 0.06])
    for (let i = 0; i < 4; i++) dogs.add(box(0.04, 0.025, 0.035, mat('#5b6168', 0.4, 0.6), needleX + dx, bedTop + 0.025, -0.06 + i * 0.06));

  // Bobbin: in its case under the slid-open plate in front of the needle.
  part(
    'bobbin',
    cyl(0.13, 0.13, 0.02, chrome, needleX + 0.05, bedTop + 0.005, 0.35, 24),
    cyl(0.09, 0.09, 0.06, mat('#f1efe8', 0.6), needleX + 0.05, bedTop + 0.03, 0.35, 24),
    cyl(0.11, 0.11, 0.012, chrome, needleX + 0.05, bedTop + 0.065, 0.35, 24),
  );

  // Handwheel: a spoked wheel at the arm's right end, turned by the belt.
  const hw = part('handwheel');
  const wheelX = 1.43;
  const wheelY = 1.45;
  hw.add(mesh(new THREE.TorusGeometry(0.4, 0.06, 10, 40).rotateY(Math.PI / 2), chrome, wheelX, wheelY, -0.15));
  hw.add(mesh(new THREE.CylinderGeometry(0.12, 0.12, 0.16, 20).rotateZ(Math.PI / 2), chrome, wheelX, wheelY, -0.15));
  hw.add(mesh(new THREE.CylinderGeometry(0.2, 0.2, 0.1, 24).rotateZ(Math.PI / 2), enamel, wheelX + 0.1, wheelY, -0.15));
  for (let i = 0; i < 5; i++) {
    const a = (i / 5) * Math.PI * 2;
    const spoke = box(0.05, 0.36, 0.06, chrome, wheelX, wheelY + Math.cos(a) * 0.22, -0.15 + Math.sin(a) * 0.22);
    spoke.rotation.x = a;
    hw.add(spoke);
  }

  // Spool pin on top of the arm with its reel of red thread.
  part(
    'spool_pin',
    cyl(0.018, 0.018, 0.4, chrome, 0.55, 1.95, -0.1, 8),
    cyl(0.09, 0.09, 0.22, thread, 0.55, 1.93, -0.1, 20),
    cyl(0.11, 0.11, 0.03, mat('#e6d7b0', 0.6), 0.55, 2.05, -0.1, 20),
    cyl(0.11, 0.11, 0.03, mat('#e6d7b0', 0.6), 0.55, 1.81, -0.1, 20),
  );
  // Thread guides: the hook on the arm, the tension discs and take-up lever on the head, and the
  // thread they lead down to the needle's eye.
  part(
    'thread_guide',
    mesh(new THREE.TorusGeometry(0.05, 0.012, 6, 16), chrome, -0.4, 1.82, -0.1),
    mesh(new THREE.CylinderGeometry(0.09, 0.09, 0.03, 20).rotateX(Math.PI / 2), chrome, -1.3, 1.25, 0.18),
    mesh(new THREE.CylinderGeometry(0.09, 0.09, 0.03, 20).rotateX(Math.PI / 2), chrome, -1.3, 1.25, 0.22),
    box(0.05, 0.3, 0.04, chrome, -1.42, 1.55, 0.2),
    tube([[0.55, 1.93, -0.1], [-0.4, 1.82, -0.1], [-1.1, 1.79, 0.05], [-1.3, 1.34, 0.21], [-1.42, 1.7, 0.22], [-1.3, 1.0, 0.1], [needleX, 0.33, 0.03]], 0.008, thread, 80),
  );

  // Treadle: the table on its cast-iron stand, the foot plate, flywheel, pitman rod and belt.
  const tableTop = 0.0;
  const fly = [wheelX + 0.05, -2.1, -0.15];
  const treadle = part(
    'treadle',
    box(4.6, 0.14, 2.0, wood, 0, tableTop - 0.07, 0),
    box(4.4, 0.5, 1.8, mat('#7a4d24', 0.6), 0, tableTop - 0.39, 0),
    box(0.4, 0.3, 0.02, gold, 0, tableTop - 0.39, 0.91),
  );
  for (const x of [-1.9, 1.9]) {
    treadle.add(bar([x, -0.64, -0.75], [x, -3.6, -0.85], 0.12, 0.1, iron));
    treadle.add(bar([x, -0.64, 0.75], [x, -3.6, 0.85], 0.12, 0.1, iron));
    treadle.add(bar([x, -3.55, -0.95], [x, -3.55, 0.95], 0.14, 0.12, iron));
    treadle.add(bar([x, -0.7, -0.75], [x, -3.2, 0.8], 0.06, 0.06, iron));
    treadle.add(bar([x, -0.7, 0.75], [x, -3.2, -0.8], 0.06, 0.06, iron));
    treadle.add(mesh(new THREE.TorusGeometry(0.35, 0.04, 8, 24).rotateY(Math.PI / 2), iron, x, -1.9, 0));
  }
  treadle.add(bar([-1.9, -3.1, 0], [1.9, -3.1, 0], 0.1, 0.1, iron));
  const plate = box(2.6, 0.06, 0.9, iron, 0, -3.25, 0.2);
  plate.rotation.x = -0.12;
  treadle.add(plate);
  for (let i = 0; i < 6; i++) treadle.add(box(0.05, 0.08, 0.8, mat('#3a3d42', 0.5, 0.4), -1.1 + i * 0.44, -3.2, 0.2));
  treadle.add(mesh(new THREE.TorusGeometry(0.75, 0.07, 10, 40).rotateY(Math.PI / 2), iron, ...fly));
  for (let i = 0; i < 6; i++) {
    const a = (i / 6) * Math.PI * 2;
    const spoke = box(0.05, 0.72, 0.05, iron, fly[0], fly[1] + Math.cos(a) * 0.36, fly[2] + Math.sin(a) * 0.36);
    spoke.rotation.x = a;
    treadle.add(spoke);
  }
  treadle.add(rod([fly[0] - 0.35, fly[1], fly[2]], [1.9, fly[1], fly[2]], 0.05, iron, 10));
  treadle.add(rod([fly[0] - 0.1, fly[1] - 0.3, fly[2] + 0.1], [1.0, -3.15, 0.4], 0.035, iron, 8));
  for (const s of [-1, 1]) treadle.add(rod([fly[0], fly[1], fly[2] + s * 0.75], [wheelX, wheelY, -0.15 + s * 0.4], 0.022, mat('#6b4226', 0.7), 6));

  kit.merge(root);

  return kit.center(root);
});
