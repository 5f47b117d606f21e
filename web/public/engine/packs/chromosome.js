// A duplicated chromosome as seen at metaphase: two sister chromatids joined at the centromere,
// banded arms capped by telomeres, and at one end the chromatin unwound into DNA on histones.
window.twhqPack('chromosome', (THREE, tw, kit) => {
  const group = new THREE.Group();
  const mat = (color, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness: 0.6, metalness: 0, ...extra });
  const named = kit.parts(group);
  const up = new THREE.Vector3(0, 1, 0);
  const armMat = mat('#5b7fd6');
  const bandMat = mat('#2f4a94');
  const capMat = mat('#f0c04a');
  const shortArms = named('short_arms');
  const longArms = named('long_arms');
  const telomeres = named('telomeres');
  const r = 0.32;
  // One arm: a capsule from the centromere out to its tip, with a few dark bands.
  const arm = (into, side, sign, length) => {
    const lean = side * 0.4;
    const start = new THREE.Vector3(side * 0.3, sign * 0.12, 0);
    const dir = new THREE.Vector3(lean, sign, 0).normalize();
    const end = start.clone().add(dir.clone().multiplyScalar(length));
    const body = new THREE.Mesh(new THREE.CapsuleGeometry(r, length - r, 6, 20), armMat);
    body.position.copy(start).lerp(end, 0.5);
    body.quaternion.setFromUnitVectors(up, dir);
    into.add(body);
    const bands = Math.round(length / 0.45);
    for (let i = 1; i < bands; i++) {
      const band = new THREE.Mesh(new THREE.CylinderGeometry(r + 0.012, r + 0.012, 0.09 + (i % 2) * 0.06, 20), bandMat);
      band.position.copy(start).lerp(end, i / bands);
      band.quaternion.copy(body.quaternion);
      into.add(band);
    }
    const cap = new THREE.Mesh(new THREE.SphereGeometry(r * 0.75, 14, 10), capMat);
    cap.position.copy(end).add(dir.clone().multiplyScalar(r * 0.55));
    telomeres.add(cap);
    return end;
  };
  let tip = null;
  for (const side of [-1, 1]) {
    arm(shortArms, side, 1, 1.0);
    const end = arm(longArms, side, -1, 1.9);
    if (side === 1) tip = end;
  }

  const centromere = new THREE.Mesh(new THREE.SphereGeometry(0.38, 20, 14), mat('#8c5cc8'));
  centromere.scale.set(1.6, 0.7, 0.9);
  named('centromere').add(centromere);
  const kinetochores = named('kinetochores');
  for (const side of [-1, 1]) {
    const k = new THREE.Mesh(new THREE.CylinderGeometry(0.16, 0.16, 0.12, 16), mat('#e2574c'));
    k.rotation.z = Math.PI / 2;
    k.position.set(side * 0.62, 0, 0);
    kinetochores.add(k);
  }

  // Unwinding from the right long arm: a chromatin fibre, then DNA wrapped round histones.
  const fibre = named('chromatin_fibre');
  const histones = named('histones');
  const dna = named('double_helix');
  const path = [];
  for (let i = 0; i <= 12; i++) {
    const t = i / 12;
    path.push(new THREE.Vector3(tip.x + 0.1 + t * 1.4, tip.y + Math.sin(t * 5) * 0.15 + t * 0.5, Math.cos(t * 4) * 0.2));
  }
  fibre.add(new THREE.Mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(path), 40, 0.09, 8, false), mat('#7a9be0')));
  const beadMat = mat('#e8a04a');
  const dnaMat = mat('#ececf2', { emissive: '#303040' });
  let from = path[path.length - 1].clone();
  const dnaPoints = [from.clone()];
  for (let i = 0; i < 4; i++) {
    const centre = from.clone().add(new THREE.Vector3(0.32, 0.28, 0));
    const bead = new THREE.Mesh(new THREE.CylinderGeometry(0.16, 0.16, 0.18, 16), beadMat);
    bead.position.copy(centre);
    bead.rotation.x = Math.PI / 2;
    histones.add(bead);
    for (let k = 0; k <= 14; k++) {
      const a = (k / 14) * Math.PI * 3.4 + Math.PI;
      dnaPoints.push(new THREE.Vector3(centre.x + Math.cos(a) * 0.17, centre.y + Math.sin(a) * 0.2, (k / 14 - 0.5) * 0.16));
    }
    from = centre.clone().add(new THREE.Vector3(0.1, 0.15, 0));
  }
  dnaPoints.push(from.clone().add(new THREE.Vector3(0.4, 0.3, 0)));
  dna.add(new THREE.Mesh(new THREE.TubeGeometry(new THREE.CatmullRomCurve3(dnaPoints), 220, 0.025, 5, false), dnaMat));
  group.position.set(-1.6, 0.15, 0);
  // Turned to face the usual three-quarter view.
  const holder = new THREE.Group();
  holder.add(group);
  holder.rotation.y = Math.PI / 4;
  return holder;
});
