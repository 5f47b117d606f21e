// tidewick's own simplified human kidney, built from shaped spheres, flat shapes and tubes (no scanned
// or downloaded data). A left kidney cut open from the front: the back half with the cut face towards
// +z, the hilum and its vessels towards +x, the ureter running down.
window.twhqPack('kidney', (THREE, tw, kit) => {
  'use strict';
  const root = new THREE.Group();
  const mat = kit.materials(0.6);
  const mesh = (geometry, material, at, rotation, scale) => {
    const m = new THREE.Mesh(geometry, material);
    if (at) m.position.set(at[0], at[1], at[2]);
    if (rotation) m.rotation.set(rotation[0], rotation[1], rotation[2]);
    if (scale) m.scale.set(scale[0], scale[1], scale[2]);
    return m;
  };
  const part = (name, objects, parent = root) => kit.parts(parent)(name, ...objects);
  const { smoothNormals: smooth, taperedTube: tube } = kit;
  const a = 1.2;
  const b = 2.0;
  const c = 0.78;
  // The bean's outline: an ellipse drawn in at the hilum (towards +x).
  const dent = (theta) => 1 - 0.42 * Math.exp(-((theta / 0.5) ** 2));
  const outline = (theta, k = 1) => [a * k * Math.cos(theta) * dent(theta), b * k * Math.sin(theta)];
  const shapeAt = (k, from = -Math.PI, to = Math.PI, n = 96) => {
    const s = new THREE.Shape();
    for (let i = 0; i <= n; i++) {
      const [x, y] = outline(from + ((to - from) * i) / n, k);
      if (i === 0) s.moveTo(x, y);
      else s.lineTo(x, y);
    }
    return s;
  };

  // The back half of the bean, with its glossy fibrous capsule, and the capsule's edge on the cut.
  const back = new THREE.SphereGeometry(1, 72, 48, Math.PI, Math.PI);
  const bp = back.attributes.position;
  for (let i = 0; i < bp.count; i++) {
    const x = bp.getX(i);
    const y = bp.getY(i);
    const z = bp.getZ(i);
    const theta = Math.atan2(y, x);
    const r = Math.hypot(x, y);
    const d = 1 - (1 - dent(theta)) * (0.6 + 0.4 * r);
    bp.setXYZ(i, a * x * d * 1.02, b * y * 1.01, c * z * (0.75 + 0.25 * d));
  }
  smooth(back);
  const rim = [];
  for (let i = 0; i <= 96; i++) {
    const [x, y] = outline(-Math.PI + (i / 96) * Math.PI * 2, 1.01);
    rim.push([x, y, 0]);
  }
  part('capsule', [mesh(back, mat('#a44a3b', 0.42, 0)), mesh(tube(rim, 0.035, 0.035, 160, 8), mat('#b0574a', 0.45, 0))]);

  // The cut face: the cortex all round under the capsule, the medulla within it.
  const flat = (shape, depth) => new THREE.ExtrudeGeometry(shape, { depth, bevelEnabled: false, curveSegments: 8 });
  const cortexShape = shapeAt(0.99);
  const inner = new THREE.Path();
  const innerK = 0.78;
  for (let i = 0; i <= 96; i++) {
    const th = Math.PI - (i / 96) * Math.PI * 2;
    const [x, y] = outline(th, innerK);
    if (i === 0) inner.moveTo(x, y);
    else inner.lineTo(x, y);
  }
  cortexShape.holes.push(inner);
  part('renal_cortex', [mesh(flat(cortexShape, 0.03), mat('#c97a66', 0.65), [0, 0, -0.02])]);
  part('renal_medulla', [mesh(flat(shapeAt(innerK), 0.02), mat('#d99a84', 0.7), [0, 0, -0.02])]);

  // Pyramids: dark striped cones, their bases to the cortex, their papillae towards the sinus.
  const sinus = [0.55, 0];
  const pyramidMat = mat('#8e3a3a', 0.6);
  const pyramids = [];
  const papillae = [];
  const count = 7;
  for (let i = 0; i < count; i++) {
    const th = 0.85 + (i / (count - 1)) * (Math.PI * 2 - 1.7);
    const [bx, by] = outline(th, 0.74);
    const px = bx + (sinus[0] - bx) * 0.45;
    const py = by + (sinus[1] - by) * 0.45;
    const tx = -(by - py);
    const ty = bx - px;
    const tl = Math.hypot(tx, ty);
    const w = 0.3;
    const s = new THREE.Shape();
    s.moveTo(bx + (tx / tl) * w, by + (ty / tl) * w);
    s.quadraticCurveTo(bx + (bx - px) * 0.12, by + (by - py) * 0.12, bx - (tx / tl) * w, by - (ty / tl) * w);
    s.quadraticCurveTo(px - (tx / tl) * 0.04, py - (ty / tl) * 0.04, px, py);
    s.quadraticCurveTo(px + (tx / tl) * 0.04, py + (ty / tl) * 0.04, bx + (tx / tl) * w, by + (ty / tl) * w);
    pyramids.push(mesh(new THREE.ExtrudeGeometry(s, { depth: 0.05, bevelEnabled: true, bevelThickness: 0.02, bevelSize: 0.02, bevelSegments: 2, curveSegments: 10 }), pyramidMat, [0, 0, -0.02]));
    papillae.push([px, py]);
  }
  part('renal_pyramids', pyramids);

  // The renal pelvis: minor calyces cupping each papilla, gathered into a funnel that leaves the hilum.
  const urine = mat('#ecd9a4', 0.5);
  const pelvisAt = [0.72, -0.1, 0.1];
  const pelvis = [mesh(new THREE.SphereGeometry(1, 32, 24), urine, pelvisAt, [0, 0, -0.5], [0.5, 0.38, 0.16])];
  for (const [px, py] of papillae) {
    const dx = pelvisAt[0] - px;
    const dy = pelvisAt[1] - py;
    pelvis.push(mesh(tube([[px - dx * 0.05, py - dy * 0.05, 0.06], [px + dx * 0.5, py + dy * 0.5, 0.1], pelvisAt], 0.1, 0.16, 16, 10), urine));
    pelvis.push(mesh(new THREE.SphereGeometry(0.12, 16, 10), urine, [px, py, 0.06], null, [1, 1, 0.6]));
  }
  part('renal_pelvis', pelvis);
  part('ureter', [mesh(tube([[0.95, -0.3, 0.08], [1.2, -0.9, 0.05], [1.15, -1.9, -0.05], [0.95, -3.0, -0.2], [0.85, -4.1, -0.3]], 0.15, 0.11, 48, 14), urine)]);

  // The renal artery and vein come in from the midline; their branches spread in the sinus.
  const artery = mat('#c9473d', 0.45);
  const vein = mat('#4d6db5', 0.45);
  const hilum = [1.0, 0.2];
  const branches = (y0, z, radius) => [
    [[hilum[0] - 0.1, y0, z], [0.45, y0 + 0.55, z], [0.05, 1.15, z]],
    [[hilum[0] - 0.1, y0, z], [0.35, y0 - 0.2, z], [-0.2, -0.2, z]],
    [[hilum[0] - 0.1, y0, z], [0.5, y0 - 0.75, z], [0.1, -1.2, z]],
  ].map((pts) => mesh(tube(pts, radius, radius * 0.5, 20, 8), z > 0.2 ? vein : artery));
  part('renal_artery', [mesh(tube([[2.6, 0.75, -0.35], [1.8, 0.55, -0.1], [1.2, 0.4, 0.12], [hilum[0] - 0.1, 0.4, 0.17]], 0.14, 0.12, 32, 12), artery), ...branches(0.4, 0.17, 0.07)]);
  part('renal_vein', [mesh(tube([[2.6, 0.15, 0.2], [1.8, 0.1, 0.25], [1.2, 0.05, 0.27], [hilum[0] - 0.1, 0.05, 0.27]], 0.18, 0.15, 32, 12), vein), ...branches(0.05, 0.27, 0.08)]);

  // Turned a little so that the usual three-quarter view looks onto the cut face.
  root.rotation.y = 0.6;
  kit.merge(root);
  return kit.center(root);
});
