// tidewick's own simplified human skull, built from shaped spheres and swept shapes (no scanned or
// downloaded data). Face towards +z; each bone in its own shade of ivory, the sutures as fine grooves.
window.twhqPack('skull', (THREE, tw, kit) => {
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
  const { smoothNormals: smooth, boneSweep: sweep } = kit;
  const bone = (color) => mat(color, 0.62, 0);
  const shade = {
    frontal_bone: bone('#efdfbd'),
    parietal_bone: bone('#e4d8bf'),
    temporal_bone: bone('#ead0a8'),
    occipital_bone: bone('#dccfb4'),
    maxilla: bone('#efdcb9'),
    mandible: bone('#e6d3ae'),
    nasal_bone: bone('#f3e6cb'),
    zygomatic_bone: bone('#e3caa0'),
  };
  const hollow = mat('#2a211b', 0.9, 0, { side: THREE.DoubleSide });
  const mirror = (m) => {
    const c = m.clone();
    c.position.x = -c.position.x;
    c.scale.x = -c.scale.x;
    c.rotation.y = -c.rotation.y;
    c.rotation.z = -c.rotation.z;
    return c;
  };
  const both = (list) => [...list, ...list.map(mirror)];
  const orbit = [0.5, 0.05, 1.42];
  const out = (p) => new THREE.Vector3(Math.sign(p.x) || 1, 0, 0);

  // The cranial vault: one shaped shell, each triangle given to the bone it lies in.
  const vaultBone = (x, y, z) => {
    if (y < -0.88) return z > 0.15 ? 'frontal_bone' : 'occipital_bone';
    if (z < -0.5 + 0.15 * y && y < 0.5) return 'occipital_bone';
    if (Math.abs(x) > 0.62 && y < 0.18 && z > -0.55 && z < 0.45) return 'temporal_bone';
    if (z > 0.4 - 0.18 * y) return 'frontal_bone';
    return 'parietal_bone';
  };
  const suture = (x, y, z) => {
    const coronal = Math.abs(z - 0.4 + 0.18 * y);
    const sagittal = z < 0.4 - 0.18 * y && y > 0.3 ? Math.abs(x) : 1;
    const lambdoid = y < 0.5 && y > -0.6 ? Math.abs(z + 0.5 - 0.15 * y) : 1;
    return Math.min(coronal, sagittal, lambdoid);
  };
  const g = new THREE.SphereGeometry(1, 140, 100);
  const p = g.attributes.position;
  const dirs = [];
  const v = new THREE.Vector3();
  for (let i = 0; i < p.count; i++) {
    v.fromBufferAttribute(p, i);
    dirs.push(v.x, v.y, v.z);
    let x = v.x * 1.42 * (1 + 0.35 * (v.y < 0 ? v.y * v.y : 0));
    const y = v.y < 0 ? -0.95 * Math.pow(-v.y, 0.6) : v.y * 1.3;
    let z = v.z * (v.z > 0 ? 1.85 : 2.0);
    x *= 1 - 0.12 * Math.max(0, v.z) ** 3;
    const wx = x;
    const wy = y + 0.55;
    let wz = z - 0.3;
    // Hollows behind the orbits and the nose, where the face sits in front of the vault.
    if (v.z > 0.2) {
      const o = Math.exp(-((Math.abs(wx) - orbit[0]) ** 2) / 0.16 - ((wy - orbit[1]) ** 2) / 0.12);
      const n = Math.exp(-(wx * wx) / 0.08 - ((wy + 0.5) ** 2) / 0.2);
      wz -= 0.6 * o + 0.5 * n;
    }
    const s = Math.max(0, 1 - suture(v.x, v.y, v.z) / 0.025);
    const k = 1 - 0.012 * s;
    p.setXYZ(i, wx * k, (wy - 0.55) * k + 0.55, (wz + 0.3) * k - 0.3);
  }
  smooth(g);
  const lists = {};
  const index = g.index.array;
  for (let f = 0; f < index.length; f += 3) {
    let cx = 0;
    let cy = 0;
    let cz = 0;
    for (let k = 0; k < 3; k++) {
      cx += dirs[index[f + k] * 3] / 3;
      cy += dirs[index[f + k] * 3 + 1] / 3;
      cz += dirs[index[f + k] * 3 + 2] / 3;
    }
    const name = vaultBone(cx, cy, cz);
    (lists[name] = lists[name] || []).push(index[f], index[f + 1], index[f + 2]);
  }
  const piece = (name) => {
    const pg = new THREE.BufferGeometry();
    pg.setAttribute('position', g.attributes.position);
    pg.setAttribute('normal', g.attributes.normal);
    pg.setIndex(lists[name]);
    return mesh(pg, shade[name]);
  };

  // The face: one shaped mask in front of the vault, hollowed into the orbits and the nasal opening;
  // its triangles go to the frontal bone above the orbits, the cheekbones beside and below them,
  // the nasal bones on the bridge and the maxilla under all of them. The deep hollows are dark.
  const face = new THREE.SphereGeometry(1, 170, 130);
  const fp = face.attributes.position;
  const info = [];
  const bump = (dx, dy, rx, ry) => Math.exp(-(((dx / rx) ** 2 + (dy / ry) ** 2) ** 2));
  for (let i = 0; i < fp.count; i++) {
    v.fromBufferAttribute(fp, i);
    const x = v.x * 1.08 * (1 - 0.28 * Math.max(0, -v.y) ** 1.5);
    const y = v.y * 1.05 - 0.38;
    let z = v.z * 0.85 + 0.8;
    const eye = bump(Math.abs(x) - orbit[0], y - orbit[1], 0.34, 0.3);
    const nose = bump(x, y + 0.55, 0.15, 0.26);
    if (v.z > 0) z -= 0.5 * eye + 0.35 * nose;
    info.push(x, y, v.z, Math.max(eye, nose));
    fp.setXYZ(i, x, y, z);
  }
  smooth(face);
  // The hollows darken smoothly towards their depths.
  const tint = [];
  for (let i = 0; i < fp.count; i++) {
    const d = info[i * 4 + 3];
    const k = info[i * 4 + 2] > 0 ? Math.min(1, Math.max(0, (d - 0.12) / 0.33)) : 0;
    const l = 1 - 0.93 * k * k * (3 - 2 * k);
    tint.push(l, l * 0.97, l * 0.94);
  }
  face.setAttribute('color', new THREE.Float32BufferAttribute(tint, 3));
  const hollowTinted = mat('#6b5a4a', 0.95, 0, { vertexColors: true });
  const faceShade = (name) => mat(shade[name].color.getStyle(), 0.62, 0, { vertexColors: true });
  const faceBone = (x, y, qz) => {
    if (qz < -0.1) return 'maxilla';
    if (Math.abs(x) < 0.13 && y > -0.3 && y < 0.25) return 'nasal_bone';
    if (y > orbit[1] + 0.02) return 'frontal_bone';
    if (Math.abs(x) > 0.5 && y > -0.72) return 'zygomatic_bone';
    return 'maxilla';
  };
  const faceLists = {};
  const fi = face.index.array;
  for (let f = 0; f < fi.length; f += 3) {
    let cx = 0;
    let cy = 0;
    let cz = 0;
    let deep = 0;
    for (let k = 0; k < 3; k++) {
      const j = fi[f + k] * 4;
      cx += info[j] / 3;
      cy += info[j + 1] / 3;
      cz += info[j + 2] / 3;
      deep = Math.max(deep, info[j + 3]);
    }
    // The back of the mask lies hidden inside the vault.
    if (cz < -0.15) continue;
    // The depths of the hollows get a matt dark of their own, the walls darken towards them.
    const name = faceBone(cx, cy, cz) + (deep > 0.62 && cz > 0 ? ':dark' : '');
    (faceLists[name] = faceLists[name] || []).push(fi[f], fi[f + 1], fi[f + 2]);
  }
  const facePiece = (name) => {
    const pieces = [];
    for (const key of [name, name + ':dark']) {
      if (!faceLists[key]) continue;
      const pg = new THREE.BufferGeometry();
      pg.setAttribute('position', face.attributes.position);
      pg.setAttribute('normal', face.attributes.normal);
      pg.setAttribute('color', face.attributes.color);
      pg.setIndex(faceLists[key]);
      pieces.push(mesh(pg, key === name ? faceShade(name) : hollowTinted));
    }
    return pieces;
  };

  part('frontal_bone', [piece('frontal_bone'), ...facePiece('frontal_bone')]);
  part('parietal_bone', [piece('parietal_bone')]);
  part('occipital_bone', [piece('occipital_bone')]);

  // Temporal bones: the squama on the vault, the ear canal, the mastoid behind it.
  const ear = [1.12, -0.32, -0.42];
  part('temporal_bone', [
    piece('temporal_bone'),
    ...both([
      mesh(new THREE.TorusGeometry(0.11, 0.05, 10, 24), shade.temporal_bone, ear, [0, Math.PI / 2, 0]),
      mesh(new THREE.CircleGeometry(0.1, 20), hollow, [ear[0] + 0.01, ear[1], ear[2]], [0, Math.PI / 2, 0]),
      mesh(new THREE.ConeGeometry(0.16, 0.45, 16), shade.temporal_bone, [1.0, -0.62, -0.68], [0.25, 0, -0.15]),
    ]),
  ]);

  // The cheekbones and their arches back to the temporal bones.
  part('zygomatic_bone', [
    ...facePiece('zygomatic_bone'),
    ...both([mesh(sweep([[0.85, -0.3, 0.95], [1.12, -0.32, 0.55], [1.2, -0.32, 0.0], [1.1, -0.3, -0.3]], (t) => [0.06, 0.14 - 0.04 * t], out, 24, 12), shade.zygomatic_bone)]),
  ]);
  part('maxilla', facePiece('maxilla'));
  part('nasal_bone', facePiece('nasal_bone'));

  // The mandible: a U of bone from one jaw joint round the chin to the other, with its coronoid processes.
  const jaw = [[1.12, -0.38, -0.3], [1.1, -0.85, -0.15], [1.0, -1.45, 0.02], [0.86, -1.67, 0.55], [0.52, -1.81, 1.12], [0, -1.87, 1.42]];
  const jawPath = [...jaw, ...jaw.slice(0, -1).reverse().map((q) => [-q[0], q[1], q[2]])];
  const jawSize = (t) => {
    const e = Math.abs(t - 0.5) * 2;
    const wide = e > 0.82 ? 0.14 + (1 - e) * 0.8 : 0.28 + 0.05 * (1 - e);
    return [0.12, wide + 0.03];
  };
  part('mandible', [
    mesh(sweep(jawPath, jawSize, (c) => new THREE.Vector3(c.x, 0, c.z - 0.3).normalize(), 90, 16), shade.mandible),
    ...both([
      mesh(new THREE.SphereGeometry(1, 16, 12), shade.mandible, jaw[0], null, [0.1, 0.08, 0.14]),
      mesh(sweep([[1.02, -1.05, 0.1], [1.0, -0.75, 0.2], [0.98, -0.5, 0.28]], (t) => [0.06, 0.12 * (1 - t) + 0.03], out, 12, 10), shade.mandible),
    ]),
  ]);

  // Teeth: incisors, canine, premolars and molars on both arches.
  const enamel = mat('#f1ead6', 0.4, 0);
  const teeth = [];
  for (const [top, rx, rz, cz, y] of [[true, 0.64, 0.66, 0.82, -1.45], [false, 0.6, 0.6, 0.8, -1.6]]) {
    for (let k = 0; k < 8; k++) {
      const f = ((k + 0.5) / 8) * 1.5;
      const x = rx * Math.sin(f);
      const z = cz + rz * Math.cos(f);
      const kind = k < 2 ? [0.055, 0.12, 0.028] : k === 2 ? [0.045, 0.14, 0.045] : k < 5 ? [0.055, 0.1, 0.06] : [0.075, 0.09, 0.08];
      const t = mesh(new THREE.SphereGeometry(1, 14, 10), enamel, [x, y + (top ? 0.02 : -0.02), z], [0, f, 0], kind);
      teeth.push(t, mirror(t));
    }
  }
  part('teeth', teeth);

  // Turned towards the usual three-quarter view, so that it looks at the viewer.
  root.rotation.y = 0.55;
  kit.merge(root);
  return kit.center(root);
});
