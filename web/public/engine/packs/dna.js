// A stretch of the DNA double helix: two sugar-phosphate backbones and the base pairs between them,
// each base in its usual teaching colour.
window.twhqPack('dna', (THREE, tw, kit) => {
  const group = new THREE.Group();
  const mat = (color, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness: 0.45, metalness: 0, ...extra });
  const named = kit.parts(group);
  const pairs = 20;
  const rise = 0.27; // per base pair
  const twist = (Math.PI * 2) / 10; // ten pairs a turn
  const radius = 0.85;
  const height = rise * (pairs - 1);
  const minor = 2.3; // the strands are not opposite: the gap gives the major and minor grooves

  const strandCurve = (offset) => {
    const points = [];
    for (let i = -1; i <= pairs * 2; i++) {
      const s = i / 2;
      const a = s * twist + offset;
      points.push(new THREE.Vector3(Math.cos(a) * radius, s * rise - height / 2, Math.sin(a) * radius));
    }
    return new THREE.CatmullRomCurve3(points);
  };
  const backbone = (name, offset, color, phosphate) => {
    const g = named(name);
    g.add(new THREE.Mesh(new THREE.TubeGeometry(strandCurve(offset), 120, 0.09, 6, false), mat(color)));
    const ball = new THREE.SphereGeometry(0.13, 10, 6);
    const m = mat(phosphate);
    for (let i = 0; i < pairs; i++) {
      const a = i * twist + offset;
      const p = new THREE.Mesh(ball, m);
      p.position.set(Math.cos(a) * radius, i * rise - height / 2, Math.sin(a) * radius);
      g.add(p);
    }
  };
  backbone('sense_strand', 0, '#3c6fd1', '#f2c14e');
  backbone('antisense_strand', minor, '#d14b6a', '#f2c14e');

  const bases = {
    adenine: named('adenine'),
    thymine: named('thymine'),
    guanine: named('guanine'),
    cytosine: named('cytosine'),
  };
  const colors = { adenine: '#e0523f', thymine: '#f2a33a', guanine: '#3fae5a', cytosine: '#3fa9d8' };
  const partner = { adenine: 'thymine', thymine: 'adenine', guanine: 'cytosine', cytosine: 'guanine' };
  const bonds = named('hydrogen_bonds');
  const bondMat = mat('#f4f4f4', { emissive: '#666666' });
  const sequence = 'ATGCGTACCGATTGCAGCTA';
  const letter = { A: 'adenine', T: 'thymine', G: 'guanine', C: 'cytosine' };
  const up = new THREE.Vector3(0, 1, 0);
  for (let i = 0; i < pairs; i++) {
    const a = i * twist;
    const y = i * rise - height / 2;
    const from = new THREE.Vector3(Math.cos(a) * radius, y, Math.sin(a) * radius);
    const to = new THREE.Vector3(Math.cos(a + minor) * radius, y, Math.sin(a + minor) * radius);
    const length = from.distanceTo(to);
    const dir = to.clone().sub(from).normalize();
    const first = letter[sequence[i]];
    const second = partner[first];
    const half = (name, start, end) => {
      const l = start.distanceTo(end);
      const rung = new THREE.Mesh(new THREE.BoxGeometry(0.16, l, 0.07), mat(colors[name]));
      rung.position.copy(start).lerp(end, 0.5);
      rung.quaternion.setFromUnitVectors(up, end.clone().sub(start).normalize());
      bases[name].add(rung);
    };
    const gapStart = from.clone().add(dir.clone().multiplyScalar(length * 0.47));
    const gapEnd = from.clone().add(dir.clone().multiplyScalar(length * 0.53));
    half(first, from.clone().add(dir.clone().multiplyScalar(0.1)), gapStart);
    half(second, gapEnd, to.clone().sub(dir.clone().multiplyScalar(0.1)));
    const bond = new THREE.Mesh(new THREE.CylinderGeometry(0.025, 0.025, gapEnd.distanceTo(gapStart) + 0.02, 6), bondMat);
    bond.position.copy(gapStart).lerp(gapEnd, 0.5);
    bond.quaternion.setFromUnitVectors(up, dir);
    bonds.add(bond);
  }
  group.rotation.z = 0.12;
  return group;
});
