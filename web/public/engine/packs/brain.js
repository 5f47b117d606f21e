// tidewick's own simplified human brain, built from shaped spheres and tubes (no scanned or downloaded data).
// Front towards +z, the left hemisphere towards +x; the lobes in atlas colours, the deep structures inside.
window.twhqPack('brain', (THREE, tw, kit) => {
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
  const { smoothNormals: smooth, blob, taperedTube: tube } = kit;
  const tissue = (color) => mat(color, 0.72, 0);

  // Which lobe a point of the unit sphere of the left hemisphere belongs to (x towards the side).
  const lobeOf = (x, y, z) => {
    if (y < 0.1 - 0.3 * z && z < 0.62 && z > -0.72 && x > -0.35) return 'temporal_lobe';
    if (z > 0.22 - 0.3 * y) return 'frontal_lobe';
    if (z < -0.66 + 0.08 * y) return 'occipital_lobe';
    return 'parietal_lobe';
  };
  // How near a point is to a lobe border on the unit sphere: the deep sulci and fissures lie there.
  const border = (x, y, z) => {
    const lateral = x > -0.35 && z < 0.62 && z > -0.72 ? Math.abs(y - 0.1 + 0.3 * z) : 1;
    const central = y > 0.1 - 0.3 * z ? Math.abs(z - 0.22 + 0.3 * y) : 1;
    const occipital = Math.abs(z + 0.66 - 0.08 * y);
    return Math.min(lateral, central, occipital);
  };

  // One cerebral hemisphere: an egg flattened at its inner face and underneath, the temporal lobe
  // hanging at the side, the surface folded into gyri with the sulci between them.
  const hemisphere = () => {
    const g = new THREE.SphereGeometry(1, 200, 140);
    const p = g.attributes.position;
    const dirs = new Float32Array(p.count * 3);
    const v = new THREE.Vector3();
    for (let i = 0; i < p.count; i++) {
      v.fromBufferAttribute(p, i);
      dirs.set([v.x, v.y, v.z], i * 3);
      let x = v.x * (v.x < 0 ? 0.36 : 1.36);
      let y = v.y * (v.y < 0 ? 0.72 : 1.22);
      const z = v.z * 2.15;
      x *= 1 - 0.18 * Math.max(0, v.z) ** 2 - 0.1 * Math.max(0, -v.z) ** 3;
      y *= 1 - 0.12 * Math.max(0, v.z) ** 4;
      // The temporal lobe: low at the side, its pole forward.
      const t = Math.max(0, -v.y) * Math.max(0, v.x + 0.2) * Math.exp(-(((v.z - 0.1) / 0.55) ** 2));
      y -= 0.7 * t;
      x += 0.12 * t;
      const nx = x / (v.x < 0 ? 0.13 : 1.85);
      const ny = y / 1.5;
      const nz = z / 4.6;
      const nl = Math.hypot(nx, ny, nz) || 1;
      // Gyri: the zero lines of a folded wave field are the sulci.
      const wave = (a, k) =>
        Math.sin(a * x + 1.7 * Math.sin(k * z + 0.7 * y + 1.3)) +
        Math.sin(a * 1.1 * z + 1.5 * Math.sin(k * y - 0.5 * x)) +
        Math.sin(a * 0.95 * y + 1.6 * Math.sin(k * x + 0.4 * z + 2.1));
      const groove = Math.max(Math.max(0, 1 - Math.abs(wave(7.2, 3.1)) * 2.2) ** 2, 0.8 * Math.max(0, 1 - Math.abs(wave(4.1, 2.2) + 0.4) * 2.4) ** 2);
      const fissure = Math.max(0, 1 - border(v.x, v.y, v.z) / 0.06) ** 1.5;
      const medial = v.x < -0.3 ? 0.3 : 1;
      const d = -(0.065 * groove * medial + 0.16 * fissure);
      p.setXYZ(i, x + (d * nx) / nl + 0.41, y + (d * ny) / nl, z + (d * nz) / nl);
    }
    smooth(g);
    // The triangles go to their lobes; each lobe keeps only the points it uses.
    const index = g.index.array;
    const lists = {};
    for (let f = 0; f < index.length; f += 3) {
      let cx = 0;
      let cy = 0;
      let cz = 0;
      for (let k = 0; k < 3; k++) {
        cx += dirs[index[f + k] * 3];
        cy += dirs[index[f + k] * 3 + 1];
        cz += dirs[index[f + k] * 3 + 2];
      }
      const lobe = lobeOf(cx / 3, cy / 3, cz / 3);
      (lists[lobe] = lists[lobe] || []).push(index[f], index[f + 1], index[f + 2]);
    }
    const out = {};
    for (const lobe of Object.keys(lists)) {
      const remap = new Map();
      const pos = [];
      const nor = [];
      const idx = [];
      for (const i of lists[lobe]) {
        if (!remap.has(i)) {
          remap.set(i, remap.size);
          pos.push(p.getX(i), p.getY(i), p.getZ(i));
          nor.push(g.attributes.normal.getX(i), g.attributes.normal.getY(i), g.attributes.normal.getZ(i));
        }
        idx.push(remap.get(i));
      }
      const lg = new THREE.BufferGeometry();
      lg.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
      lg.setAttribute('normal', new THREE.Float32BufferAttribute(nor, 3));
      lg.setIndex(idx);
      out[lobe] = lg;
    }
    return out;
  };
  const lobes = hemisphere();
  const colors = { frontal_lobe: '#86a9d8', parietal_lobe: '#e5cc78', temporal_lobe: '#8cc291', occipital_lobe: '#e0928b' };
  for (const lobe of ['frontal_lobe', 'parietal_lobe', 'temporal_lobe', 'occipital_lobe']) {
    const m = tissue(colors[lobe]);
    part(lobe, [mesh(lobes[lobe], m), mesh(lobes[lobe], m, null, null, [-1, 1, 1])]);
  }

  // The cerebellum under the back of the cerebrum: two rounded halves finely ridged by folia.
  const cerebellum = blob((v) => {
    const side = Math.abs(v.x);
    const x = v.x * 1.12;
    let y = v.y * (v.y > 0 ? 0.5 : 0.62);
    const z = v.z * 0.78;
    y -= 0.1 * Math.exp(-((v.x / 0.18) ** 2)) * (v.z < 0 ? 1 : 0.3);
    const folia = 0.025 * Math.abs(Math.sin((y + 0.35 * z * z) * 34));
    const s = 1 - folia - 0.06 * (1 - side) * Math.max(0, -v.z);
    v.set(x * s, y * s, z * s);
  }, 96, 80);
  part('cerebellum', [mesh(cerebellum, tissue('#b69ccb'), [0, -1.05, -1.35], [0.25, 0, 0])]);

  // The brainstem: midbrain, the rounded pons in front, and the medulla tapering into the cord.
  part('brainstem', [
    mesh(tube([[0, -0.35, -0.15], [0, -0.95, -0.1], [0, -1.55, -0.3], [0, -2.2, -0.5]], 0.34, 0.2, 32, 24), tissue('#d9b48f')),
    mesh(new THREE.SphereGeometry(0.4, 32, 24), tissue('#d9b48f'), [0, -1.05, 0.02], null, [1.05, 0.85, 0.9]),
    mesh(new THREE.SphereGeometry(0.2, 16, 12), tissue('#d9b48f'), [0, -2.2, -0.5]),
  ]);

  // The deep structures, seen when the hemispheres fade.
  const arch = tube([[0, -0.15, 0.85], [0, 0.2, 1.08], [0, 0.52, 0.7], [0, 0.62, 0.05], [0, 0.55, -0.55], [0, 0.32, -0.95], [0, 0.08, -0.85]], 0.09, 0.15, 48, 16);
  part('corpus_callosum', [mesh(arch, tissue('#f1ebdd'), null, null, [4.2, 1, 1])]);
  part('thalamus', [
    mesh(new THREE.SphereGeometry(0.3, 28, 20), tissue('#9cc4e4'), [0.25, -0.02, -0.2], null, [0.85, 0.8, 1.4]),
    mesh(new THREE.SphereGeometry(0.3, 28, 20), tissue('#9cc4e4'), [-0.25, -0.02, -0.2], null, [0.85, 0.8, 1.4]),
  ]);
  part('hypothalamus', [mesh(new THREE.SphereGeometry(0.2, 24, 16), tissue('#f0a483'), [0, -0.38, 0.28], null, [1.2, 0.8, 1.3])]);
  const seahorse = [[0.82, -0.78, 0.5], [0.88, -0.72, 0.1], [0.8, -0.55, -0.3], [0.58, -0.25, -0.62]];
  part('hippocampus', [
    mesh(tube(seahorse, 0.16, 0.07, 32, 14), tissue('#e9cf6c')),
    mesh(tube(seahorse.map((q) => [-q[0], q[1], q[2]]), 0.16, 0.07, 32, 14), tissue('#e9cf6c')),
    mesh(new THREE.SphereGeometry(0.16, 14, 10), tissue('#e9cf6c'), seahorse[0]),
    mesh(new THREE.SphereGeometry(0.16, 14, 10), tissue('#e9cf6c'), [-seahorse[0][0], seahorse[0][1], seahorse[0][2]]),
  ]);

  // Turned so that the usual three-quarter view falls mostly on the left side.
  root.rotation.y = -0.35;
  kit.merge(root);
  return kit.center(root);
});
