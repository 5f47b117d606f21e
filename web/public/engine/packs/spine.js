// tidewick's own simplified human spine, built from cylinders, rings, tubes and swept shapes (no
// scanned or downloaded data). Front towards +z; the S-curve of the column seen from the side.
window.twhqPack('spine', (THREE, tw, kit) => {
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
  const { taperedTube: tube, boneSweep: sweep } = kit;
  const V = (p) => new THREE.Vector3(p[0], p[1], p[2]);
  const region = { cervical_vertebrae: mat('#e9dfc6', 0.6), thoracic_vertebrae: mat('#ecd6ae', 0.6), lumbar_vertebrae: mat('#e2cba0', 0.6) };
  const discMat = mat('#a8c6dc', 0.45);
  const cordMat = mat('#f0cd5e', 0.45);
  const sacrumMat = mat('#dcc49c', 0.62);
  const coccyxMat = mat('#d3b98f', 0.62);
  const dark = mat('#3a2e24', 0.9);

  const column = new THREE.CatmullRomCurve3([[0, 3.4, 0.22], [0, 2.9, 0.34], [0, 2.45, 0.2], [0, 1.6, -0.16], [0, 0.6, -0.3], [0, -0.3, -0.1], [0, -1.1, 0.2], [0, -1.75, 0.12], [0, -2.05, -0.02]].map(V));
  const kinds = [];
  for (let i = 0; i < 24; i++) {
    if (i < 7) kinds.push({ name: 'cervical_vertebrae', r: 0.15 + i * 0.008, h: 0.11, disc: 0.045, fr: 0.1, spine: 0.2 + (i === 6 ? 0.12 : 0), tilt: 0.4, trans: 0.2 });
    else if (i < 19) {
      const k = i - 7;
      kinds.push({ name: 'thoracic_vertebrae', r: 0.19 + k * 0.009, h: 0.16 + k * 0.005, disc: 0.055, fr: 0.08, spine: 0.34, tilt: 1.0 - k * 0.03, trans: 0.24 });
    } else kinds.push({ name: 'lumbar_vertebrae', r: 0.3 + (i - 19) * 0.01, h: 0.24, disc: 0.09, fr: 0.1, spine: 0.3, tilt: 0.15, trans: 0.3 });
  }
  const total = kinds.reduce((s, k) => s + k.h + k.disc, 0);
  const length = column.getLength();
  const up = new THREE.Vector3(0, 1, 0);
  const pieces = { cervical_vertebrae: [], thoracic_vertebrae: [], lumbar_vertebrae: [] };
  const discs = [];
  const cordPoints = [];
  let along = 0;
  kinds.forEach((k, i) => {
    const s = length / total;
    const t = Math.min(1, (along + (k.h * s) / 2) / length);
    along += (k.h + k.disc) * s;
    const c = column.getPointAt(t);
    const dir = column.getTangentAt(t).negate();
    const frame = new THREE.Group();
    frame.position.copy(c);
    frame.quaternion.setFromUnitVectors(up, dir);
    const m = region[k.name];
    const h = k.h * s;
    // Body, the ring of the vertebral arch round the canal, the spinous and transverse processes.
    frame.add(mesh(new THREE.CylinderGeometry(k.r, k.r * 1.02, h, 24), m, null, null, [1, 1, 0.78]));
    const ringZ = -(k.r * 0.78 + k.fr + 0.02);
    frame.add(mesh(new THREE.TorusGeometry(k.fr + 0.025, 0.032 + k.r * 0.08, 10, 24), m, [0, 0, ringZ], [Math.PI / 2, 0, 0], [1.15, 1, 1]));
    const back = ringZ - k.fr - 0.02;
    frame.add(mesh(sweep([[0, 0, back], [0, -Math.sin(k.tilt) * k.spine * 0.5, back - Math.cos(k.tilt) * k.spine * 0.5], [0, -Math.sin(k.tilt) * k.spine, back - Math.cos(k.tilt) * k.spine]], (u) => [0.03, h * 0.35 * (1 - 0.4 * u) + 0.02], () => new THREE.Vector3(1, 0, 0), 10, 8), m));
    for (const side of [1, -1]) {
      frame.add(mesh(sweep([[side * (k.fr + 0.02), 0, ringZ + 0.02], [side * (k.fr + k.trans * 0.6), 0.01, ringZ - 0.04], [side * (k.fr + k.trans), 0.02, ringZ - 0.1]], () => [0.03, 0.035], () => new THREE.Vector3(0, 1, 0), 8, 8), m));
    }
    pieces[k.name].push(frame);
    cordPoints.push([c.x + 0, c.y, c.z]);
    // The disc under each vertebra, down to the one between the last lumbar and the sacrum.
    const td = Math.min(1, along / length - (k.disc * s) / 2 / length);
    const dc = column.getPointAt(td);
    const disc = new THREE.Group();
    disc.position.copy(dc);
    disc.quaternion.setFromUnitVectors(up, column.getTangentAt(td).negate());
    disc.add(mesh(new THREE.CylinderGeometry(k.r * 0.96, k.r * 0.96, k.disc * s * 1.1, 24), discMat, null, null, [1, 1, 0.78]));
    if (i > 0) discs.push(disc);
    k.ringZ = ringZ;
    k.frame = frame;
  });
  for (const name of Object.keys(pieces)) part(name, pieces[name]);
  part('intervertebral_discs', discs);

  // The spinal cord runs down the canal through every ring and ends at the second lumbar vertebra;
  // the nerve roots of the cauda equina go on to the sacrum.
  const canal = kinds.map((k) => {
    k.frame.updateMatrix();
    return new THREE.Vector3(0, 0, k.ringZ).applyMatrix4(k.frame.matrix);
  });
  const cordPath = canal.slice(0, 21).map((v) => [v.x, v.y, v.z]);
  cordPath.unshift([0, cordPath[0][1] + 0.3, cordPath[0][2] + 0.02]);
  const roots = [];
  for (const dx of [-0.03, 0, 0.03]) roots.push(mesh(tube([...canal.slice(20).map((v) => [v.x + dx, v.y, v.z]), [dx * 2, -2.3, -0.3]], 0.014, 0.01, 24, 6), cordMat));
  part('spinal_cord', [mesh(tube(cordPath, 0.07, 0.05, 120, 12), cordMat), mesh(new THREE.SphereGeometry(0.07, 12, 8), cordMat, cordPath[0]), ...roots]);

  // The sacrum: a curved wedge of five fused vertebrae with its rows of openings, then the coccyx.
  const sac = [[0, -2.1, -0.06], [0, -2.45, -0.2], [0, -2.8, -0.42], [0, -3.05, -0.62]];
  const sacrum = [mesh(sweep(sac, (u) => [0.16 - 0.08 * u, 0.55 - 0.42 * u], () => new THREE.Vector3(0, 0, 1), 24, 20), sacrumMat)];
  const sacCurve = new THREE.CatmullRomCurve3(sac.map(V));
  for (let j = 1; j <= 4; j++) {
    const q = sacCurve.getPointAt(j / 5.2);
    for (const side of [1, -1]) sacrum.push(mesh(new THREE.SphereGeometry(0.045, 10, 8), dark, [side * (0.2 - j * 0.025), q.y, q.z + 0.13 - j * 0.012], null, [1, 1, 0.4]));
  }
  part('sacrum', sacrum);
  const coccyx = [];
  for (let j = 0; j < 4; j++) coccyx.push(mesh(new THREE.SphereGeometry(0.09 - j * 0.015, 14, 10), coccyxMat, [0, -3.12 - j * 0.11, -0.64 + j * 0.05], null, [1.3, 0.7, 0.9]));
  part('coccyx', coccyx);

  // Turned so that the usual three-quarter view shows the curves from the side.
  root.rotation.y = -0.6;
  kit.merge(root);
  return kit.center(root);
});
