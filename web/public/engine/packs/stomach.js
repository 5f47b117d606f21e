// tidewick's own simplified human stomach, built from swept shapes and tubes (no scanned or downloaded
// data). Seen from the front (+z), the body's left towards +x; a window cut in the front wall shows
// the folds of the lining inside.
window.twhqPack('stomach', (THREE, tw, kit) => {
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
  // Normals averaged where a sphere's seam and poles repeat a point, so shaped spheres shade smoothly.
  function smooth(g) {
    g.computeVertexNormals();
    const p = g.attributes.position;
    const n = g.attributes.normal;
    const sums = new Map();
    const key = (i) => `${Math.round(p.getX(i) * 1e4)},${Math.round(p.getY(i) * 1e4)},${Math.round(p.getZ(i) * 1e4)}`;
    for (let i = 0; i < p.count; i++) {
      const k = key(i);
      const s = sums.get(k) || [0, 0, 0];
      s[0] += n.getX(i);
      s[1] += n.getY(i);
      s[2] += n.getZ(i);
      sums.set(k, s);
    }
    for (let i = 0; i < p.count; i++) {
      const s = sums.get(key(i));
      const l = Math.hypot(s[0], s[1], s[2]) || 1;
      n.setXYZ(i, s[0] / l, s[1] / l, s[2] / l);
    }
    return g;
  }
  // A unit sphere pushed into shape: move(v) changes each point v in place.
  function blob(move, widthSegments = 48, heightSegments = 32) {
    const g = new THREE.SphereGeometry(1, widthSegments, heightSegments);
    const p = g.attributes.position;
    const v = new THREE.Vector3();
    for (let i = 0; i < p.count; i++) {
      v.fromBufferAttribute(p, i);
      move(v);
      p.setXYZ(i, v.x, v.y, v.z);
    }
    return smooth(g);
  }
  const V = (p) => new THREE.Vector3(p[0], p[1], p[2]);
  // A tube along a smooth path whose radius runs from r0 at the start to r1 at the end.
  function tube(points, r0, r1 = r0, segments = 32, radial = 12) {
    const curve = new THREE.CatmullRomCurve3(points.map(V));
    const g = new THREE.TubeGeometry(curve, segments, 1, radial, false);
    const p = g.attributes.position;
    const c = new THREE.Vector3();
    const v = new THREE.Vector3();
    for (let i = 0; i <= segments; i++) {
      const t = i / segments;
      curve.getPointAt(t, c);
      const r = r0 + (r1 - r0) * t;
      for (let j = 0; j <= radial; j++) {
        const k = i * (radial + 1) + j;
        v.fromBufferAttribute(p, k).sub(c).multiplyScalar(r).add(c);
        p.setXYZ(k, v.x, v.y, v.z);
      }
    }
    return g;
  }
  // A bone swept along a smooth path: at each point t (0 to 1) an ellipse of half-widths size(t)
  // = [thin, wide], its thin side facing thin(point) (a direction), closed off at both ends.
  function sweep(points, size, thin, segments = 40, radial = 16) {
    const curve = new THREE.CatmullRomCurve3(points.map(V));
    const pos = [];
    const idx = [];
    const c = new THREE.Vector3();
    const t3 = new THREE.Vector3();
    const wide = new THREE.Vector3();
    const side = new THREE.Vector3();
    for (let i = 0; i <= segments; i++) {
      const t = i / segments;
      curve.getPointAt(t, c);
      curve.getTangentAt(t, t3);
      const ref = thin(c, t);
      wide.crossVectors(t3, ref).normalize();
      side.crossVectors(wide, t3).normalize();
      const [w, h] = size(t);
      for (let j = 0; j < radial; j++) {
        const a = (j / radial) * Math.PI * 2;
        pos.push(c.x + side.x * w * Math.cos(a) + wide.x * h * Math.sin(a), c.y + side.y * w * Math.cos(a) + wide.y * h * Math.sin(a), c.z + side.z * w * Math.cos(a) + wide.z * h * Math.sin(a));
      }
    }
    for (let i = 0; i < segments; i++) {
      for (let j = 0; j < radial; j++) {
        const a0 = i * radial + j;
        const a1 = i * radial + ((j + 1) % radial);
        idx.push(a0, a1, a0 + radial, a1, a1 + radial, a0 + radial);
      }
    }
    // End caps: a fan to the centre of each end ring.
    for (const [ring, t, flip] of [[0, 0, true], [segments, 1, false]]) {
      curve.getPointAt(t, c);
      const centre = pos.length / 3;
      pos.push(c.x, c.y, c.z);
      for (let j = 0; j < radial; j++) {
        const a0 = ring * radial + j;
        const a1 = ring * radial + ((j + 1) % radial);
        if (flip) idx.push(centre, a1, a0);
        else idx.push(centre, a0, a1);
      }
    }
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
    g.setIndex(idx);
    g.computeVertexNormals();
    return g;
  }
  const wall = (color) => mat(color, 0.5, 0, { side: THREE.DoubleSide });

  // The J of the stomach, from the dome of the fundus round the greater curvature to the pylorus.
  const path = [[0.9, 2.05, -0.05], [1.15, 1.4, 0], [1.12, 0.45, 0.05], [0.9, -0.45, 0.08], [0.35, -1.0, 0.1], [-0.35, -0.9, 0.08], [-0.8, -0.55, 0.05], [-1.05, -0.32, 0.02]];
  const curve = new THREE.CatmullRomCurve3(path.map(V));
  const radius = (t) => {
    const dome = Math.sqrt(Math.max(0, Math.min(1, t / 0.12)));
    const r = t < 0.5 ? 0.56 + 0.16 * Math.sin((t / 0.5) * Math.PI * 0.8) : 0.66 - (t - 0.5) * 0.95;
    return Math.max(0.2, r) * (0.15 + 0.85 * dome);
  };
  const segments = 90;
  const radial = 40;
  const g = sweep(path, (t) => [radius(t) * 0.82, radius(t)], () => new THREE.Vector3(0, 0, 1), segments, radial);
  smooth(g);
  // Its triangles go to the fundus, the body and the pyloric part by where they lie along it; the
  // window in the front of the body is left open.
  const lists = { fundus: [], body: [], pylorus: [] };
  const index = g.index.array;
  for (let f = 0; f < index.length; f += 3) {
    const a = Math.min(index[f], index[f + 1], index[f + 2]);
    const t = Math.floor(a / radial) / segments;
    const j = a % radial;
    const angle = (j / radial) * Math.PI * 2;
    if (t > 0.3 && t < 0.62 && Math.cos(angle) > 0.45) continue;
    lists[t < 0.2 ? 'fundus' : t < 0.76 ? 'body' : 'pylorus'].push(index[f], index[f + 1], index[f + 2]);
  }
  const region = (name, color) => {
    const rg = new THREE.BufferGeometry();
    rg.setAttribute('position', g.attributes.position);
    rg.setAttribute('normal', g.attributes.normal);
    rg.setIndex(lists[name]);
    return mesh(rg, wall(color));
  };
  part('fundus', [region('fundus', '#d88a84')]);
  part('body', [region('body', '#e49d91')]);
  const pyloricEnd = curve.getPointAt(1);
  const pyloricDir = curve.getTangentAt(1);
  const ring = mesh(new THREE.TorusGeometry(0.2, 0.07, 12, 28), mat('#b96e64', 0.5), pyloricEnd.toArray());
  ring.quaternion.setFromUnitVectors(new THREE.Vector3(0, 0, 1), pyloricDir);
  part('pylorus', [region('pylorus', '#d3887b'), ring]);

  // The rugae: folds of the lining along the back wall, seen through the window.
  const frameAt = (t) => {
    const c = curve.getPointAt(t);
    const tan = curve.getTangentAt(t);
    const wide = new THREE.Vector3().crossVectors(tan, new THREE.Vector3(0, 0, 1)).normalize();
    return { c, wide, side: new THREE.Vector3().crossVectors(wide, tan).normalize() };
  };
  const folds = [];
  for (let k = 0; k < 7; k++) {
    const a = Math.PI + (k - 3) * 0.34;
    const pts = [];
    for (let i = 0; i <= 16; i++) {
      const t = 0.14 + (i / 16) * 0.66;
      const { c, wide, side } = frameAt(t);
      const r = radius(t) * 0.9;
      const wob = 0.05 * Math.sin(i * 1.7 + k);
      const q = c.clone().addScaledVector(side, Math.cos(a + wob) * r * 0.82).addScaledVector(wide, Math.sin(a + wob) * r);
      pts.push([q.x, q.y, q.z]);
    }
    folds.push(mesh(tube(pts, 0.05, 0.035, 64, 8), mat('#c0646c', 0.45)));
  }
  part('rugae', folds);

  // The cardia round the opening of the oesophagus, the sphincter ring above it, the oesophagus.
  part('cardia', [mesh(tube([[0.47, 1.74, 0.0], [0.45, 1.58, 0.02], [0.55, 1.36, 0.03]], 0.22, 0.38, 16, 24), mat('#c77a73', 0.5))]);
  part('lower_esophageal_sphincter', [mesh(new THREE.TorusGeometry(0.215, 0.07, 12, 28), mat('#b3625c', 0.5), [0.45, 1.9, -0.01], [Math.PI / 2 - 0.1, 0, 0])]);
  part('esophagus', [mesh(tube([[0.05, 4.2, -0.35], [0.15, 3.3, -0.25], [0.35, 2.4, -0.08], [0.47, 1.72, 0.0]], 0.19, 0.19, 32, 20), mat('#dba494', 0.5))]);

  // The duodenum: the C that curls round from the pylorus.
  part('duodenum', [mesh(tube([[-1.1, -0.3, 0.02], [-1.5, -0.15, 0.0], [-1.85, -0.55, -0.05], [-1.9, -1.45, -0.05], [-1.45, -2.05, 0.0], [-0.6, -2.0, 0.0], [-0.1, -1.7, -0.1]], 0.23, 0.2, 64, 18), mat('#e7b28f', 0.5))]);

  // Turned towards the usual three-quarter view, so that its front faces the viewer.
  root.rotation.y = 0.55;
  kit.merge(root);
  return kit.center(root);
});
