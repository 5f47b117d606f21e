// A slotted cheese-head machine screw, 3.2 long, with a plain washer and a hex nut run onto its thread.
window.twhqPack('part_screw_nut', (THREE, tw, kit) => {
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
  const { smoothNormals: smooth } = kit;
  const V = (p) => new THREE.Vector3(p[0], p[1], p[2]);
  const steel = mat('#c3c8ce', 0.32, 0.5);
  const steelDark = mat('#a3a9b0', 0.4, 0.5);
  const zinc = mat('#d2c38f', 0.35, 0.45);
  const slot = mat('#2a2d31', 0.7, 0.2);
  const lathe = (points, segments = 48) => new THREE.LatheGeometry(points.map((p) => new THREE.Vector2(p[0], p[1])), segments);

  const top = 1.6;
  const headH = 0.5;
  const headR = 0.58;
  const shankR = 0.27;
  const shankEnd = 0.5;
  const tip = -1.6;

  // Cheese head: flat top with a rounded edge, slightly tapered sides.
  const head = [[0, top - headH], [headR - 0.02, top - headH], [headR, top - headH + 0.04], [headR - 0.03, top - 0.09]];
  for (let i = 1; i <= 5; i++) {
    const a = (i / 5) * (Math.PI / 2);
    head.push([headR - 0.12 + Math.cos(a) * 0.09, top - 0.09 + Math.sin(a) * 0.09]);
  }
  head.push([0, top]);
  part('screw_head', [mesh(lathe(head), steel)]);
  // The slot across the flat of the head, seen as a dark channel with bright walls.
  const slotLen = 2 * (headR - 0.13);
  part('drive_slot', [
    mesh(new THREE.BoxGeometry(slotLen, 0.02, 0.13), slot, [0, top - 0.2, 0]),
    mesh(new THREE.BoxGeometry(slotLen, 0.2, 0.012), steelDark, [0, top - 0.1, 0.065]),
    mesh(new THREE.BoxGeometry(slotLen, 0.2, 0.012), steelDark, [0, top - 0.1, -0.065]),
    mesh(new THREE.BoxGeometry(slotLen - 0.02, 0.005, 0.118), slot, [0, top + 0.003, 0]),
  ]);

  // Plain shank under the head, then the threaded length with a chamfered point.
  part('shank', [mesh(lathe([[0, shankEnd], [shankR, shankEnd], [shankR, top - headH - 0.04], [shankR + 0.04, top - headH], [0, top - headH]], 40), steel)]);
  // The thread: a V-profile wound round the core, pitch 0.14, run out into the chamfered point.
  const coreR = 0.2;
  const depth = 0.075;
  const pitch = 0.14;
  const threadLen = shankEnd - tip;
  const threadGeo = new THREE.CylinderGeometry(1, 1, threadLen, 64, Math.round((threadLen / pitch) * 10), false);
  const tp = threadGeo.attributes.position;
  for (let i = 0; i < tp.count; i++) {
    const x = tp.getX(i);
    const z = tp.getZ(i);
    const y = tp.getY(i) + threadLen / 2;
    const a = Math.atan2(z, x);
    const f = (((y - (pitch * a) / (Math.PI * 2)) / pitch) % 1 + 1) % 1;
    let r = coreR + depth * (1 - Math.abs(2 * f - 1));
    r = Math.min(r, coreR - 0.06 + y * 0.9, coreR + depth + (threadLen - y) * 3);
    const l = Math.hypot(x, z);
    if (l > 1e-6) tp.setXYZ(i, (x / l) * r, y + tip, (z / l) * r);
    else tp.setXYZ(i, 0, y + tip, 0);
  }
  smooth(threadGeo);
  part('thread', [mesh(threadGeo, steelDark)]);

  // Washer and nut run up the thread, below the shank.
  const washerY = -0.45;
  part('washer', [mesh(lathe([[0.3, washerY], [0.78, washerY], [0.8, washerY + 0.035], [0.78, washerY + 0.07], [0.3, washerY + 0.07], [0.3, washerY]], 56), zinc)]);
  const nutShape = new THREE.Shape();
  const across = 0.62;
  for (let i = 0; i < 6; i++) {
    const a = (i / 6) * Math.PI * 2 + Math.PI / 6;
    const x = Math.cos(a) * across;
    const y = Math.sin(a) * across;
    if (i === 0) nutShape.moveTo(x, y);
    else nutShape.lineTo(x, y);
  }
  nutShape.closePath();
  const hole = new THREE.Path();
  hole.absarc(0, 0, coreR + 0.04, 0, Math.PI * 2, true);
  nutShape.holes.push(hole);
  const nutH = 0.42;
  const nutGeo = new THREE.ExtrudeGeometry(nutShape, { depth: nutH - 0.06, bevelEnabled: true, bevelThickness: 0.03, bevelSize: 0.03, bevelSegments: 2, curveSegments: 24 });
  nutGeo.computeVertexNormals();
  part('nut', [mesh(nutGeo, steel, [0, washerY - 0.03, 0], [Math.PI / 2, 0, 0])]);

  kit.merge(root);
  return kit.center(root);
});
