// An enveloped virus with a wedge cut out: spike proteins on a lipid envelope, the matrix layer
// beneath it, and the capsid holding the coiled genome.
window.twhqPack('virus', (THREE, tw, kit) => {
  const group = new THREE.Group();
  const mat = (color, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness: 0.5, metalness: 0, ...extra });
  const named = kit.parts(group);
  const R = 1.6;
  // The wedge faces the viewer's usual corner (+x, +z).
  const phiStart = Math.PI, phiLength = Math.PI * 1.5;
  const shell = (r, color, extra) => {
    const m = new THREE.Mesh(new THREE.SphereGeometry(r, 32, 20, phiStart, phiLength), mat(color, { side: THREE.DoubleSide, ...extra }));
    return m;
  };
  named('envelope', shell(R, '#d98c4a'));
  named('matrix_proteins', shell(R - 0.12, '#b5587a'));
  const capsid = new THREE.Mesh(new THREE.IcosahedronGeometry(0.95, 0), mat('#6b8fd6', { flatShading: true }));
  named('capsid', capsid);

  // Spikes and the smaller membrane proteins, spread evenly (golden spiral), not in the cut.
  const inCut = (v) => {
    let phi = Math.atan2(v.z, -v.x);
    if (phi < 0) phi += Math.PI * 2;
    const rel = (phi - phiStart + Math.PI * 4) % (Math.PI * 2);
    return rel > phiLength - 0.05;
  };
  const up = new THREE.Vector3(0, 1, 0);
  const spikes = named('spike_proteins');
  const stalkMat = mat('#c43c3c');
  const headMat = mat('#e65050');
  const stalk = new THREE.CylinderGeometry(0.04, 0.05, 0.32, 6);
  const head = new THREE.IcosahedronGeometry(0.11, 1);
  const small = named('membrane_proteins');
  const smallMat = mat('#e9cf5a');
  const smallGeometry = new THREE.CylinderGeometry(0.05, 0.05, 0.12, 6);
  const n = 150;
  for (let i = 0; i < n; i++) {
    const y = 1 - (2 * (i + 0.5)) / n;
    const r = Math.sqrt(1 - y * y);
    const a = i * 2.39996;
    const dir = new THREE.Vector3(Math.cos(a) * r, y, Math.sin(a) * r);
    if (inCut(dir)) continue;
    const q = new THREE.Quaternion().setFromUnitVectors(up, dir);
    if (i % 3 === 0) {
      const s = new THREE.Mesh(stalk, stalkMat);
      s.position.copy(dir).multiplyScalar(R + 0.15);
      s.quaternion.copy(q);
      const h = new THREE.Mesh(head, headMat);
      h.position.copy(dir).multiplyScalar(R + 0.36);
      spikes.add(s, h);
    } else if (i % 3 === 1) {
      const p = new THREE.Mesh(smallGeometry, smallMat);
      p.position.copy(dir).multiplyScalar(R + 0.04);
      p.quaternion.copy(q);
      small.add(p);
    }
  }

  // The genome: a strand coiled inside the capsid.
  const points = [];
  for (let i = 0; i <= 120; i++) {
    const t = i / 120;
    const a = t * Math.PI * 14;
    const r = 0.55 * Math.sin(t * Math.PI) + 0.08;
    points.push(new THREE.Vector3(Math.cos(a) * r, (t - 0.5) * 1.1, Math.sin(a) * r));
  }
  named('genome', new THREE.Mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(points), 160, 0.035, 5, false), mat('#f4f0e0', { emissive: '#3a3520' })));
  // The capsid is open on the cut side too: draw it see-through so the genome shows.
  capsid.material.transparent = true;
  capsid.material.opacity = 0.55;
  capsid.material.depthWrite = false;
  return group;
});
