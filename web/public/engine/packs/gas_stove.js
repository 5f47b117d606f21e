// Two-burner gas stove: a steel body under a black glass top, brass burners with their black
// caps, enamelled pan supports, the two knobs and the ignition button on the front, the spark
// electrodes by each burner and the rubber gas hose at the back.
window.twhqPack('gas_stove', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const steel = mat('#b9bfc6', 0.3, 0.55);
  const glass = mat('#141518', 0.12, 0.1);
  const brass = mat('#c99a45', 0.35, 0.55);
  const capBlack = mat('#1f1f22', 0.45, 0.2);
  const enamel = mat('#2a2a2e', 0.5, 0.15);
  const knobBlack = mat('#242427', 0.35);

  const W = 3.2;
  const D = 1.7;
  const H = 0.42;
  const top = H + 0.04;
  const burnerX = [-0.8, 0.8];
  const burnerZ = -0.05;
  const facing = (geometry) => geometry.rotateX(Math.PI / 2);

  // Cooktop: the steel tray, the glass top with a thin trim, the front fascia and rubber feet.
  const cooktop = part(
    'cooktop',
    box(W, H, D, steel, 0, H / 2, 0),
    box(W - 0.06, 0.04, D - 0.06, glass, 0, H + 0.02, 0),
    box(W, 0.02, 0.03, steel, 0, H + 0.02, D / 2 - 0.015),
    box(W, 0.02, 0.03, steel, 0, H + 0.02, -D / 2 + 0.015),
    box(W - 0.3, H - 0.14, 0.02, mat('#9aa1a9', 0.35, 0.5), 0, H / 2, D / 2 + 0.005),
  );
  for (const x of [-W / 2 + 0.2, W / 2 - 0.2])
    for (const z of [-D / 2 + 0.2, D / 2 - 0.2]) cooktop.add(cyl(0.07, 0.08, 0.06, mat('#111113', 0.8), x, -0.03, z, 12));
  for (const x of burnerX) cooktop.add(mesh(new THREE.RingGeometry(0.42, 0.5, 40).rotateX(-Math.PI / 2), steel, x, top + 0.002, burnerZ));

  // Burners: a brass crown with its flame ports over a chrome drip bowl.
  const burners = part('burners');
  for (const x of burnerX) {
    burners.add(cyl(0.42, 0.42, 0.02, mat('#d3d8dd', 0.25, 0.6), x, top + 0.01, burnerZ, 40));
    burners.add(cyl(0.27, 0.3, 0.1, brass, x, top + 0.07, burnerZ, 32));
    for (let i = 0; i < 20; i++) {
      const a = (i / 20) * Math.PI * 2;
      const port = box(0.03, 0.03, 0.05, mat('#3a2a12', 0.7), x + Math.cos(a) * 0.27, top + 0.1, burnerZ + Math.sin(a) * 0.27);
      port.rotation.y = -a;
      burners.add(port);
    }
  }
  // Caps: a black spreader disc on each crown with a small inner cap.
  const caps = part('burner_caps');
  for (const x of burnerX) {
    caps.add(cyl(0.25, 0.26, 0.05, capBlack, x, top + 0.145, burnerZ, 32));
    caps.add(cyl(0.1, 0.12, 0.04, capBlack, x, top + 0.19, burnerZ, 24));
  }

  // Pan supports: a cast ring on short legs, with five arms reaching in towards the cap.
  const supports = part('pan_supports');
  for (const x of burnerX) {
    supports.add(mesh(new THREE.TorusGeometry(0.55, 0.03, 8, 40).rotateX(Math.PI / 2), enamel, x, top + 0.22, burnerZ));
    for (let i = 0; i < 5; i++) {
      const a = (i / 5) * Math.PI * 2 + Math.PI / 10;
      const c = Math.cos(a);
      const s = Math.sin(a);
      supports.add(rod([x + c * 0.55, top + 0.22, burnerZ + s * 0.55], [x + c * 0.33, top + 0.27, burnerZ + s * 0.33], 0.03, enamel, 6));
      supports.add(rod([x + c * 0.55, top, burnerZ + s * 0.55], [x + c * 0.55, top + 0.22, burnerZ + s * 0.55], 0.03, enamel, 6));
    }
  }

  // Knobs on the front fascia, each with a pointer line and a chrome skirt.
  const knobs = part('knobs');
  for (const x of burnerX) {
    knobs.add(mesh(facing(new THREE.CylinderGeometry(0.17, 0.17, 0.02, 28)), mat('#d3d8dd', 0.25, 0.6), x, H / 2, D / 2 + 0.02));
    knobs.add(mesh(facing(new THREE.CylinderGeometry(0.13, 0.14, 0.12, 28)), knobBlack, x, H / 2, D / 2 + 0.08));
    knobs.add(box(0.035, 0.16, 0.05, knobBlack, x, H / 2, D / 2 + 0.16));
    knobs.add(box(0.012, 0.08, 0.01, mat('#e8e8e8', 0.4), x, H / 2 + 0.04, D / 2 + 0.186));
  }

  // Ignition: the red push button in the middle and a ceramic spark electrode by each burner.
  const ignition = part(
    'ignition',
    mesh(facing(new THREE.CylinderGeometry(0.09, 0.09, 0.06, 20)), mat('#c23a30', 0.4), 0, H / 2, D / 2 + 0.04),
    mesh(facing(new THREE.CylinderGeometry(0.12, 0.12, 0.015, 20)), steel, 0, H / 2, D / 2 + 0.012),
  );
  for (const x of burnerX) {
    ignition.add(cyl(0.025, 0.03, 0.16, mat('#f1ede4', 0.5), x + 0.34, top + 0.08, burnerZ + 0.12, 10));
    ignition.add(cyl(0.008, 0.008, 0.06, steel, x + 0.33, top + 0.19, burnerZ + 0.11, 6));
  }

  // Gas pipe: the brass inlet nozzle at the back right and the orange rubber hose leaving it.
  const hose = new THREE.CatmullRomCurve3(
    [
      [W / 2 + 0.18, H / 2, -D / 2 + 0.3],
      [W / 2 + 0.5, H / 2 - 0.05, -D / 2 + 0.2],
      [W / 2 + 0.7, 0.1, -D / 2 - 0.3],
      [W / 2 + 0.4, 0.04, -D / 2 - 0.9],
    ].map((p) => new THREE.Vector3(...p)),
  );
  part(
    'gas_pipe',
    rod([W / 2, H / 2, -D / 2 + 0.3], [W / 2 + 0.2, H / 2, -D / 2 + 0.3], 0.045, brass, 12),
    cyl(0.07, 0.07, 0.05, brass, W / 2 + 0.03, H / 2, -D / 2 + 0.3, 6).rotateZ(Math.PI / 2),
    mesh(new THREE.TubeGeometry(hose, 40, 0.06, 10, false), mat('#d4652a', 0.6)),
  );

  kit.merge(root);

  return kit.center(root);
});
