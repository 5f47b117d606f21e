// CPU heat sink: a copper base plate with a grey thermal pad under it, a stack of thin aluminium
// fins on top, three copper heat pipes that run through the base and rise up both ends, the
// black fan on top of the fins, and the steel spring clip that holds the whole cooler down.
window.twhqPack('part_heat_sink', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const copper = mat('#c27a45', 0.3, 0.55);
  const alu = mat('#c8ced4', 0.3, 0.5);
  const black = mat('#202226', 0.45);

  const BW = 3.6; // half length of the base along x
  const BD = 3.2; // half depth along z
  const baseH = 0.55;

  part('thermal_pad', box(2 * BW - 0.8, 0.08, 2 * BD - 0.8, mat('#8e9399', 0.8), 0, -0.04, 0));
  part('base_plate', box(2 * BW, baseH, 2 * BD, copper, 0, baseH / 2, 0), box(2 * BW - 0.2, 0.02, 2 * BD - 0.2, mat('#d89560', 0.25, 0.55), 0, baseH + 0.005, 0));

  // Fins: thin plates across z, spaced along x, standing on the base.
  const finH = 2.6;
  const fins = part('fins');
  const finCount = 30;
  for (let i = 0; i < finCount; i++) {
    const x = -BW + 0.12 + (i * (2 * BW - 0.24)) / (finCount - 1);
    fins.add(box(0.06, finH, 2 * BD, alu, x, baseH + finH / 2, 0));
  }
  fins.add(box(2 * BW, 0.2, 2 * BD, alu, 0, baseH + 0.1, 0));

  // Heat pipes: three U-shaped pipes along x at the top of the base, bending up past the fins'
  // ends and running to the top of the stack.
  const pipes = part('heat_pipes');
  const pr = 0.22;
  const bend = 0.7;
  const outX = BW + 0.95;
  for (const z of [-1.8, 0, 1.8]) {
    const y0 = baseH + 0.05;
    const path = new THREE.CurvePath();
    const v = (x, y) => new THREE.Vector3(x, y, z);
    path.add(new THREE.LineCurve3(v(-outX, baseH + finH), v(-outX, y0 + bend)));
    path.add(new THREE.QuadraticBezierCurve3(v(-outX, y0 + bend), v(-outX, y0), v(-outX + bend, y0)));
    path.add(new THREE.LineCurve3(v(-outX + bend, y0), v(outX - bend, y0)));
    path.add(new THREE.QuadraticBezierCurve3(v(outX - bend, y0), v(outX, y0), v(outX, y0 + bend)));
    path.add(new THREE.LineCurve3(v(outX, y0 + bend), v(outX, baseH + finH)));
    pipes.add(mesh(new THREE.TubeGeometry(path, 80, pr, 12, false), copper));
    for (const x of [-outX, outX]) pipes.add(mesh(new THREE.SphereGeometry(pr, 12, 8), copper, x, baseH + finH, z));
  }

  // Fan: a square frame with a round duct, a hub with its sticker and seven swept blades.
  const fy = baseH + finH + 0.4;
  const F = 3.0;
  const frame = new THREE.Shape();
  frame.moveTo(-F, -F);
  frame.lineTo(F, -F);
  frame.lineTo(F, F);
  frame.lineTo(-F, F);
  const duct = new THREE.Path();
  duct.absarc(0, 0, F - 0.2, 0, Math.PI * 2, true);
  frame.holes.push(duct);
  const fan = part(
    'fan',
    mesh(new THREE.ExtrudeGeometry(frame, { depth: 0.8, bevelEnabled: false, curveSegments: 40 }).rotateX(-Math.PI / 2), black, 0, fy - 0.4, 0),
    cyl(0.95, 0.95, 0.5, black, 0, fy + 0.05, 0, 32),
    cyl(0.7, 0.7, 0.02, mat('#c03a2e', 0.5), 0, fy + 0.31, 0, 32),
  );
  for (let i = 0; i < 7; i++) {
    const a = (i / 7) * Math.PI * 2;
    const blade = box(1.9, 0.05, 0.95, mat('#2a2d32', 0.5), Math.cos(a) * 1.85, fy, -Math.sin(a) * 1.85);
    blade.rotation.set(0, a, 0.45);
    blade.rotateX(0.1);
    fan.add(blade);
  }
  for (const [x, z] of [[1, 1], [1, -1], [-1, 1], [-1, -1]])
    fan.add(cyl(0.18, 0.18, 0.05, mat('#6d7278', 0.4, 0.4), x * (F - 0.35), fy + 0.42, z * (F - 0.35), 12));

  // Clip: a steel spring bar over the fins under the fan, hooked down to lugs at both ends.
  const clipMat = mat('#9ea6ae', 0.3, 0.6);
  const cy = baseH + finH + 0.02;
  part(
    'clip',
    box(0.3, 0.08, 2 * BD + 1.4, clipMat, 0, cy, 0),
    box(0.6, 2.2, 0.08, clipMat, 0, cy - 1.1, BD + 0.7),
    box(0.6, 2.2, 0.08, clipMat, 0, cy - 1.1, -BD - 0.7),
    box(0.8, 0.5, 0.12, clipMat, 0, 0.5, BD + 0.76),
    box(0.8, 0.5, 0.12, clipMat, 0, 0.5, -BD - 0.76),
    box(0.8, 0.3, 0.6, mat('#2a2c30', 0.6), 0, 0.15, BD + 0.4),
    box(0.8, 0.3, 0.6, mat('#2a2c30', 0.6), 0, 0.15, -BD - 0.4),
  );

  kit.merge(root);

  return kit.center(root);
});
