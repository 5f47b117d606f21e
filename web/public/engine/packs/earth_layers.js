// The Earth with a wedge cut out to show its layers: crust, upper and lower mantle, the liquid
// outer core and the solid inner core, under a thin atmosphere.
window.twhqPack('earth_layers', (THREE, tw, kit) => {
  const group = new THREE.Group();
  const mat = (color, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness: 0.75, metalness: 0, side: THREE.DoubleSide, ...extra });
  const named = kit.parts(group);
  const R = 2;
  // The cut removes a quarter of longitudes facing +x/+z, from the north pole to the equator's
  // far side: each layer is its outer surface plus its half-annulus on both cut faces.
  const phiStart = Math.PI; // the open quarter faces the usual three-quarter view
  const phiLength = Math.PI * 1.5;
  const faces = [phiStart, phiStart + phiLength];
  const layer = (name, inner, outer, color, extra = {}) => {
    const g = named(name);
    const m = mat(color, extra);
    g.add(new THREE.Mesh(new THREE.SphereGeometry(outer, Math.round(20 + outer * 8), Math.round(12 + outer * 5), phiStart, phiLength), m));
    for (const phi of faces) {
      const face = new THREE.Mesh(
        inner > 0 ? new THREE.RingGeometry(inner, outer, 24, 1, -Math.PI / 2, Math.PI) : new THREE.CircleGeometry(outer, 24, -Math.PI / 2, Math.PI),
        m,
      );
      face.rotation.y = Math.PI + phi;
      g.add(face);
    }
    return g;
  };
  // The crust is shown thicker than it is, else it would be a hairline.
  layer('crust', R - 0.1, R, '#8a6a4a');
  layer('upper_mantle', 1.45, R - 0.1, '#d9632b');
  layer('lower_mantle', 1.1, 1.45, '#b8361f');
  layer('outer_core', 0.5, 1.1, '#f2a93b');
  layer('inner_core', 0, 0.5, '#fff1a8', { emissive: '#ffcf5a', emissiveIntensity: 0.5 });

  // Oceans and continents on the surface (continents as raised patches).
  named('oceans', new THREE.Mesh(new THREE.SphereGeometry(R + 0.005, 36, 22, phiStart, phiLength), mat('#2f6fc9', { roughness: 0.35 })));
  const continents = named('continents');
  const landMat = mat('#4f9a3c');
  // Each continent: a few overlapping round caps around a centre, kept clear of the cut.
  let seed = 13;
  const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const up = new THREE.Vector3(0, 1, 0);
  const centres = [[3.95, 0.95], [4.25, 1.75], [4.9, 0.55], [6.2, 0.6], [6.85, 1.25], [7.1, 2.0]];
  for (const [phi, theta] of centres)
    for (let i = 0; i < 4; i++) {
      const p = phi + (rand() - 0.5) * 0.45;
      const t = theta + (rand() - 0.5) * 0.45;
      const dir = new THREE.Vector3(-Math.cos(p) * Math.sin(t), Math.cos(t), Math.sin(p) * Math.sin(t));
      const cap = new THREE.Mesh(new THREE.SphereGeometry(R + 0.02, 14, 3, 0, Math.PI * 2, 0, 0.2 + rand() * 0.2), landMat);
      cap.quaternion.setFromUnitVectors(up, dir);
      continents.add(cap);
    }
  const ice = named('ice_caps');
  for (let i = 0; i < 2; i++) {
    const cap = new THREE.Mesh(new THREE.SphereGeometry(R + 0.025, 24, 6, phiStart, phiLength, i ? Math.PI - 0.35 : 0, 0.35), mat('#f2f5f8'));
    ice.add(cap);
  }
  named('atmosphere', new THREE.Mesh(new THREE.SphereGeometry(R + 0.14, 36, 22, phiStart, phiLength), mat('#9fd0ff', { transparent: true, opacity: 0.16, depthWrite: false })));
  return group;
});
