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
  const { smoothNormals: smooth, taperedTube: tube, boneSweep: sweep } = kit;
  const V = (p) => new THREE.Vector3(p[0], p[1], p[2]);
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
