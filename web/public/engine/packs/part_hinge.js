// A brass butt hinge opened nearly flat, 8.1 across: two leaves on five knuckles round a steel pin,
// the left leaf screwed down and the right leaf's screws drawn out of their countersunk holes.
window.twhqPack('part_hinge', (THREE, tw, kit) => {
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
  const { taperedTube: tube } = kit;
  const brass = mat('#c9a55a', 0.33, 0.45);
  const brassKnuckle = mat('#d6b46a', 0.3, 0.45);
  const brassDark = mat('#7d6029', 0.5, 0.4);
  const steel = mat('#c4c9cf', 0.3, 0.5);
  const screwMat = mat('#b8bcc2', 0.35, 0.5);
  const recess = mat('#2b2620', 0.7, 0.2);
  const lathe = (points, segments = 32) => new THREE.LatheGeometry(points.map((p) => new THREE.Vector2(p[0], p[1])), segments);

  const W = 4.05;
  const H = 4.6;
  const T = 0.14;
  const knuckleR = 0.3;
  const open = 0.1;
  const holes = [[1.35, 1.45], [3.0, 0], [1.35, -1.45]];
  const holeR = 0.17;
  const sinkR = 0.33;

  // A leaf lies in the x-y plane from the pin outwards, its face towards +z, its outer corners rounded.
  const leafShape = () => {
    const s = new THREE.Shape();
    const r = 0.4;
    s.moveTo(0.05, -H / 2);
    s.lineTo(W - r, -H / 2);
    s.quadraticCurveTo(W, -H / 2, W, -H / 2 + r);
    s.lineTo(W, H / 2 - r);
    s.quadraticCurveTo(W, H / 2, W - r, H / 2);
    s.lineTo(0.05, H / 2);
    s.closePath();
    for (const [x, y] of holes) {
      const h = new THREE.Path();
      h.absarc(x, y, holeR, 0, Math.PI * 2, true);
      s.holes.push(h);
    }
    return s;
  };
  const leafGeo = new THREE.ExtrudeGeometry(leafShape(), { depth: T - 0.04, bevelEnabled: true, bevelThickness: 0.02, bevelSize: 0.02, bevelSegments: 1, curveSegments: 16 });
  leafGeo.translate(0, 0, -(T - 0.04) / 2);

  // Each side's pieces sit in a frame turned about the pin; the left one is the mirror image.
  const side = (sign) => {
    const frame = new THREE.Group();
    frame.rotation.y = sign * open;
    const inner = new THREE.Group();
    inner.scale.x = sign > 0 ? -1 : 1;
    frame.add(inner);
    return { frame, inner };
  };

  const leaf = (sign) => {
    const { frame, inner } = side(sign);
    inner.add(mesh(leafGeo, brass));
    return frame;
  };
  part('leaf_left', [leaf(1)]);
  part('leaf_right', [leaf(-1)]);

  // Five knuckles, alternately rolled from the left and the right leaf.
  const knuckles = [];
  const kLen = H / 5;
  for (let i = 0; i < 5; i++) {
    const y0 = -H / 2 + i * kLen + 0.02;
    const y1 = y0 + kLen - 0.04;
    knuckles.push(mesh(lathe([[0.15, y0], [knuckleR - 0.03, y0], [knuckleR, y0 + 0.03], [knuckleR, y1 - 0.03], [knuckleR - 0.03, y1], [0.15, y1]], 40), brassKnuckle));
  }
  part('knuckles', knuckles);

  // The pin runs through all five, with a domed head on top and a peened end below.
  part('pin', [
    mesh(new THREE.CylinderGeometry(0.15, 0.15, H + 0.16, 24), steel),
    mesh(new THREE.SphereGeometry(0.24, 24, 12, 0, Math.PI * 2, 0, Math.PI / 2), steel, [0, H / 2 + 0.06, 0], null, [1, 0.6, 1]),
    mesh(new THREE.CylinderGeometry(0.24, 0.24, 0.06, 24), steel, [0, H / 2 + 0.05, 0]),
    mesh(new THREE.SphereGeometry(0.19, 24, 12, 0, Math.PI * 2, Math.PI / 2, Math.PI / 2), steel, [0, -H / 2 - 0.08, 0], null, [1, 0.5, 1]),
  ]);

  // Countersunk holes: the cone of each countersink and the bore through the leaf.
  const sinkGeo = lathe([[holeR, -T / 2], [holeR, T / 2 - 0.09], [sinkR, T / 2 + 0.002], [holeR, -T / 2]], 32).rotateX(Math.PI / 2);
  const boreGeo = new THREE.CylinderGeometry(holeR, holeR, T * 0.9, 20, 1, true).rotateX(Math.PI / 2);
  const holePieces = [];
  for (const sign of [1, -1]) {
    const { frame, inner } = side(sign);
    for (const [x, y] of holes) {
      inner.add(mesh(sinkGeo, brassDark, [x, y, 0]));
      inner.add(mesh(boreGeo, recess, [x, y, 0]));
    }
    holePieces.push(frame);
  }
  part('screw_holes', holePieces);

  // Flat-head wood screws with a cross drive: seated in the left leaf, drawn out of the right one.
  const screw = (out) => {
    const s = new THREE.Group();
    const head = lathe([[0, T / 2 - 0.1], [0.11, T / 2 - 0.1], [sinkR - 0.02, T / 2 - 0.005], [sinkR - 0.025, T / 2 + 0.015], [0, T / 2 + 0.02]], 32).rotateX(Math.PI / 2);
    s.add(mesh(head, screwMat));
    s.add(mesh(new THREE.BoxGeometry(0.34, 0.06, 0.02), recess, [0, 0, T / 2 + 0.022]));
    s.add(mesh(new THREE.BoxGeometry(0.06, 0.34, 0.02), recess, [0, 0, T / 2 + 0.022]));
    if (out) {
      const len = 1.15;
      const z0 = T / 2 - 0.1;
      s.add(mesh(lathe([[0, z0 - len], [0.1, z0 - len + 0.25], [0.11, z0]], 20).rotateX(Math.PI / 2), screwMat));
      const coil = [];
      for (let i = 0; i <= 7 * 16; i++) {
        const a = (i / 16) * Math.PI * 2;
        const z = z0 - 0.1 - (i / 16) * 0.13;
        const r = z < z0 - len + 0.25 ? 0.1 * (1 - (z0 - len + 0.25 - z) / 0.25) + 0.005 : 0.105;
        coil.push([Math.cos(a) * r, Math.sin(a) * r, z]);
      }
      s.add(mesh(tube(coil, 0.035, 0.02, 7 * 24, 6), screwMat));
    }
    return s;
  };
  const screws = [];
  for (const sign of [1, -1]) {
    const { frame, inner } = side(sign);
    for (const [x, y] of holes) {
      const s = screw(sign < 0);
      s.position.set(x, y, sign < 0 ? 0.8 : 0);
      s.scale.x = sign > 0 ? -1 : 1;
      inner.add(s);
    }
    screws.push(frame);
  }
  part('screws', screws);

  kit.merge(root);
  return kit.center(root);
});
