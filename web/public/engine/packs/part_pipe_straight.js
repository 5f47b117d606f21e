// Straight flanged pipe spool: a steel pipe with its dark inner bore, a weld-neck flange at each
// end with eight bolts through it (hex heads behind, nuts in front), and a fibre gasket on each
// flange's raised face.
window.twhqPack('part_pipe_straight', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const pipeMat = mat('#7f8c98', 0.4, 0.5);
  const flangeMat = mat('#9aa4ad', 0.35, 0.55);
  const boltMat = mat('#c9cdd1', 0.3, 0.6);
  const gasketMat = mat('#2f3a4a', 0.85);
  const along = (geometry) => geometry.rotateZ(Math.PI / 2); // cylinders along x

  const L = 19.3; // flange face to flange face; the bolt ends make it about 20
  const ro = 1.6; // pipe outside radius
  const ri = 1.35; // bore radius
  const fR = 3.1; // flange radius
  const fT = 0.55; // flange thickness
  const boltCircle = 2.5;
  const gT = 0.08; // gasket thickness
  const face = L / 2 - gT; // the flange's front face

  part('pipe', mesh(along(new THREE.CylinderGeometry(ro, ro, L - 2 * fT, 48, 1, true)), pipeMat));
  part(
    'inner_bore',
    mesh(along(new THREE.CylinderGeometry(ri, ri, L, 48, 1, true)), mat('#3a4047', 0.6, 0.3, { side: THREE.BackSide })),
  );

  // A flange: the disc with eight bolt holes, the tapered neck welded to the pipe, and its face
  // ring round the bore. side = -1 for the left end, 1 for the right.
  const flange = (side) => {
    const s = new THREE.Shape();
    s.absarc(0, 0, fR, 0, Math.PI * 2, false);
    for (let i = 0; i < 8; i++) {
      const a = ((i + 0.5) / 8) * Math.PI * 2;
      const h = new THREE.Path();
      h.absarc(Math.cos(a) * boltCircle, Math.sin(a) * boltCircle, 0.2, 0, Math.PI * 2, true);
      s.holes.push(h);
    }
    const bore = new THREE.Path();
    bore.absarc(0, 0, ri, 0, Math.PI * 2, true);
    s.holes.push(bore);
    const disc = new THREE.ExtrudeGeometry(s, { depth: fT, bevelEnabled: true, bevelSize: 0.04, bevelThickness: 0.04, bevelSegments: 1, curveSegments: 40 }).rotateY(Math.PI / 2);
    const neckL = 0.9;
    return [
      mesh(disc, flangeMat, side > 0 ? face - fT : -face, 0, 0),
      mesh(
        along(new THREE.CylinderGeometry(side > 0 ? ro + 0.45 : ro, side > 0 ? ro : ro + 0.45, neckL, 48, 1, true)),
        flangeMat,
        side * (face - fT - neckL / 2),
        0,
        0,
      ),
    ];
  };
  part('flange_left', ...flange(-1));
  part('flange_right', ...flange(1));

  // Gaskets: a ring on each flange face, between the bore and the bolt circle.
  const ringGeometry = () => {
    const s = new THREE.Shape();
    s.absarc(0, 0, boltCircle - 0.3, 0, Math.PI * 2, false);
    const h = new THREE.Path();
    h.absarc(0, 0, ri, 0, Math.PI * 2, true);
    s.holes.push(h);
    return new THREE.ExtrudeGeometry(s, { depth: gT, bevelEnabled: false, curveSegments: 40 }).rotateY(Math.PI / 2);
  };
  part('gasket', mesh(ringGeometry(), gasketMat, -L / 2, 0, 0), mesh(ringGeometry(), gasketMat, face, 0, 0));

  // Bolts: a hex head on the pipe side of each flange, the threaded shank through it and a nut
  // with a washer on the open face.
  const bolts = part('bolts');
  const hex = (h) => along(new THREE.CylinderGeometry(0.34, 0.34, h, 6));
  for (const side of [-1, 1])
    for (let i = 0; i < 8; i++) {
      const a = ((i + 0.5) / 8) * Math.PI * 2;
      // The flange outline's (x, y) lies along (-z, y) once it is turned to face along x.
      const y = Math.sin(a) * boltCircle;
      const z = -Math.cos(a) * boltCircle;
      const back = side * (face - fT);
      bolts.add(mesh(hex(0.28), boltMat, back - side * 0.16, y, z));
      bolts.add(mesh(along(new THREE.CylinderGeometry(0.17, 0.17, fT + 0.6, 12)), boltMat, side * (face - fT / 2 + 0.1), y, z));
      bolts.add(mesh(along(new THREE.CylinderGeometry(0.36, 0.36, 0.05, 16)), boltMat, side * (face + 0.025), y, z));
      bolts.add(mesh(hex(0.3), boltMat, side * (face + 0.2), y, z));
    }

  kit.merge(root);

  return kit.center(root);
});
