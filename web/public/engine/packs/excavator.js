// Tracked hydraulic excavator, digging end to the front (+x): tracks and undercarriage, the turning
// upper structure with cab, engine cover and counterweight, and the boom, stick and bucket with
// the three hydraulic cylinders that move them.
window.twhqPack('excavator', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials(0.55);
  const { mesh, box } = kit;
  const part = kit.parts(root);
  const Y = new THREE.Vector3(0, 1, 0);
  const V = (x, y, z = 0) => new THREE.Vector3(x, y, z);
  const between = (geometry, from, to) => {
    const m = new THREE.Mesh(geometry, undefined);
    m.position.copy(from).add(to).multiplyScalar(0.5);
    m.quaternion.setFromUnitVectors(Y, to.clone().sub(from).normalize());
    return m;
  };
  const beam = (from, to, w, d, material) => {
    const m = between(new THREE.BoxGeometry(w, from.distanceTo(to), d), from, to);
    m.material = material;
    return m;
  };
  const rod = (from, to, r, material) => {
    const m = between(new THREE.CylinderGeometry(r, r, from.distanceTo(to), 14), from, to);
    m.material = material;
    return m;
  };
  // A hydraulic cylinder: a thick barrel on the first part of the way, a bright rod on the rest.
  const cylinder = (from, to, r) => {
    const split = from.clone().lerp(to, 0.58);
    return [rod(from, split, r, mat('#f2b705', 0.5)), rod(split.clone().lerp(from, 0.1), to, r * 0.5, mat('#d8dde2', 0.2, 0.8))];
  };

  const yellow = mat('#f2b705', 0.5);
  const black = mat('#232323', 0.85);
  const dark = mat('#3c3f44', 0.6, 0.3);
  const glass = mat('#28384a', 0.15, 0.3);

  // Tracks: a rounded loop of track shoes seen from the side, extruded across, with rollers.
  const loop = new THREE.Shape();
  const L = 1.35;
  const R = 0.3;
  loop.moveTo(-L, -R);
  loop.lineTo(L, -R);
  loop.absarc(L, 0, R, -Math.PI / 2, Math.PI / 2, false);
  loop.lineTo(-L, R);
  loop.absarc(-L, 0, R, Math.PI / 2, (3 * Math.PI) / 2, false);
  const trackGeometry = new THREE.ExtrudeGeometry(loop, { depth: 0.45, bevelEnabled: false, curveSegments: 8 });
  const track = (name, z) => {
    const t = part(name, mesh(trackGeometry, black, 0, R, z - 0.225));
    for (let i = 0; i < 14; i++) t.add(box(0.05, 0.03, 0.46, dark, -L + (i * 2 * L) / 13, 2 * R + 0.012, z));
    for (const x of [-L, L]) t.add(mesh(new THREE.CylinderGeometry(0.24, 0.24, 0.47, 16).rotateX(Math.PI / 2), dark, x, R, z));
    for (let i = 0; i < 4; i++) t.add(mesh(new THREE.CylinderGeometry(0.11, 0.11, 0.47, 12).rotateX(Math.PI / 2), dark, -0.8 + i * 0.53, 0.16, z));
  };
  track('left_track', 0.75);
  track('right_track', -0.75);

  part(
    'undercarriage',
    box(2.3, 0.25, 1.05, dark, 0, R + 0.05, 0),
    mesh(new THREE.CylinderGeometry(0.55, 0.55, 0.22, 24), dark, 0, 0.78, 0),
  );

  // Upper structure: the turning deck with its side housings.
  part(
    'upper_structure',
    box(2.1, 0.3, 1.7, yellow, -0.15, 1.04, 0),
    box(1.0, 0.42, 0.7, yellow, -0.1, 1.4, -0.5),
    box(0.1, 0.1, 1.7, black, -0.15, 0.9, 0),
  );
  part(
    'cab',
    box(0.85, 0.95, 0.72, yellow, 0.45, 1.66, 0.48),
    box(0.02, 0.7, 0.62, glass, 0.88, 1.73, 0.48),
    box(0.7, 0.6, 0.02, glass, 0.43, 1.73, 0.845),
    box(0.9, 0.05, 0.76, black, 0.45, 2.15, 0.48),
  );
  const cover = part('engine_cover', box(0.9, 0.32, 1.3, yellow, -0.6, 1.35, 0.05));
  for (let i = 0; i < 5; i++) cover.add(box(0.5, 0.02, 0.04, black, -0.6, 1.52, -0.3 + i * 0.09));
  part(
    'counterweight',
    mesh(new THREE.CylinderGeometry(0.85, 0.85, 0.55, 24, 1, false, Math.PI, Math.PI).scale(0.45, 1, 1), yellow, -1.22, 1.18, 0),
    box(0.08, 0.55, 1.7, yellow, -1.22, 1.18, 0),
  );
  part('exhaust_pipe', mesh(new THREE.CylinderGeometry(0.045, 0.045, 0.45, 10), black, -0.35, 1.7, -0.35));

  // Digging arm, all in the x-y plane at z = -0.15, just beside the cab.
  const z = -0.12;
  const boomFoot = V(0.75, 1.25, z);
  const boomKnee = V(1.75, 2.55, z);
  const boomTip = V(2.75, 2.35, z);
  part('boom', beam(boomFoot, boomKnee, 0.32, 0.3, yellow), beam(boomKnee, boomTip, 0.28, 0.28, yellow), rod(boomKnee.clone().setZ(z - 0.16), boomKnee.clone().setZ(z + 0.16), 0.17, yellow));
  part('boom_cylinder', ...cylinder(V(0.85, 1.0, z), V(1.6, 2.0, z), 0.08));

  const stickTop = V(2.6, 2.85, z);
  const stickEnd = V(3.3, 0.75, z);
  part('stick', beam(stickTop, stickEnd, 0.24, 0.24, yellow), rod(boomTip.clone().setZ(z - 0.15), boomTip.clone().setZ(z + 0.15), 0.08, dark));
  part('stick_cylinder', ...cylinder(V(1.6, 2.78, z), V(2.6, 2.95, z), 0.065));
  part('bucket_cylinder', ...cylinder(V(2.78, 2.2, z), V(3.25, 1.1, z), 0.055));

  // Bucket: a curled shell with teeth along its lip, opening towards the machine.
  const curl = new THREE.Shape();
  curl.moveTo(0, 0);
  curl.quadraticCurveTo(0.55, -0.05, 0.55, -0.45);
  curl.quadraticCurveTo(0.45, -0.7, 0.05, -0.72);
  curl.lineTo(-0.05, -0.62);
  curl.quadraticCurveTo(0.35, -0.6, 0.43, -0.42);
  curl.quadraticCurveTo(0.42, -0.12, -0.02, -0.1);
  curl.lineTo(0, 0);
  const bucketGeometry = new THREE.ExtrudeGeometry(curl, { depth: 0.55, bevelEnabled: false, curveSegments: 8 });
  const bucket = part('bucket', mesh(bucketGeometry, dark, stickEnd.x - 0.15, stickEnd.y + 0.05, z - 0.275));
  for (const side of [z - 0.28, z + 0.28]) {
    const cheek = new THREE.Mesh(new THREE.ShapeGeometry(curl), mat('#3c3f44', 0.6, 0.3, { side: THREE.DoubleSide }));
    cheek.position.set(stickEnd.x - 0.15, stickEnd.y + 0.05, side);
    bucket.add(cheek);
  }
  for (let i = 0; i < 4; i++) bucket.add(mesh(new THREE.ConeGeometry(0.04, 0.14, 6).rotateZ(Math.PI * 0.62), mat('#9ea3a8', 0.4, 0.6), stickEnd.x - 0.2, stickEnd.y - 0.62, z - 0.21 + i * 0.14));

  kit.merge(root);

  return kit.center(root);
});
