// The Sun and its eight planets on their orbits, sizes and distances squeezed so all fit in view
// while keeping their order and the giants large.
window.twhqPack('solar_system', (THREE, tw, kit) => {
  const group = new THREE.Group();
  const mat = (color, extra = {}) => new THREE.MeshStandardMaterial({ color, roughness: 0.7, metalness: 0, ...extra });
  const named = kit.parts(group);
  let seed = 3;
  const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  named('sun', new THREE.Mesh(new THREE.SphereGeometry(0.55, 28, 18), mat('#ffb53a', { emissive: '#ff8a00', emissiveIntensity: 0.9 })));

  const orbits = named('orbits');
  const orbitMat = new THREE.MeshBasicMaterial({ color: '#6d7286', transparent: true, opacity: 0.55 });
  const planets = [
    ['mercury', 0.8, 0.05, '#9b948c'],
    ['venus', 0.98, 0.09, '#e3c07a'],
    ['earth', 1.25, 0.1, '#3a78d6'],
    ['mars', 1.5, 0.07, '#c8532f'],
    ['jupiter', 2.05, 0.28, '#d8a877'],
    ['saturn', 2.6, 0.23, '#e6cf8e'],
    ['uranus', 3.05, 0.15, '#9fdde6'],
    ['neptune', 3.4, 0.145, '#4569d8'],
  ];
  const placed = {};
  planets.forEach(([name, distance, size, color], i) => {
    const orbit = new THREE.Mesh(new THREE.TorusGeometry(distance, 0.006, 3, 80), orbitMat);
    orbit.rotation.x = Math.PI / 2;
    orbits.add(orbit);
    const a = 0.6 + i * 2.1;
    const planet = new THREE.Mesh(new THREE.SphereGeometry(size, 20, 14), mat(color));
    planet.position.set(Math.cos(a) * distance, 0, Math.sin(a) * distance);
    named(name, planet);
    placed[name] = planet;
  });
  // Earth's land as a few round green caps, and Jupiter's cloud belts as darker latitude bands.
  const up = new THREE.Vector3(0, 1, 0);
  const landMat = mat('#4c9a3c');
  for (const [x, y, z, size] of [[0.6, 0.5, 0.6, 0.55], [0.8, -0.2, 0.5, 0.4], [-0.3, 0.6, 0.7, 0.35], [0.2, -0.6, 0.8, 0.45]]) {
    const land = new THREE.Mesh(new THREE.SphereGeometry(0.1015, 12, 3, 0, Math.PI * 2, 0, size), landMat);
    land.quaternion.setFromUnitVectors(up, new THREE.Vector3(x, y, z).normalize());
    placed.earth.add(land);
  }
  for (const [start, length, color] of [[1.05, 0.22, '#a6714a'], [1.55, 0.12, '#b88a5e'], [1.85, 0.25, '#a6714a'], [2.35, 0.12, '#efd9b8']]) {
    const band = new THREE.Mesh(new THREE.SphereGeometry(0.282, 28, 3, 0, Math.PI * 2, start, length), mat(color));
    placed.jupiter.add(band);
  }
  // Planets drawn a third larger than their list sizes so the small ones still show.
  for (const planet of Object.values(placed)) planet.scale.setScalar(1.35);
  const rings = new THREE.Mesh(new THREE.RingGeometry(0.43, 0.68, 48), mat('#cdb27a', { side: THREE.DoubleSide, transparent: true, opacity: 0.85 }));
  rings.position.copy(placed.saturn.position);
  rings.rotation.x = -Math.PI / 2 + 0.45;
  named('saturn_rings', rings);

  const moon = new THREE.Mesh(new THREE.SphereGeometry(0.04, 10, 8), mat('#cfcfcf'));
  moon.position.copy(placed.earth.position).add(new THREE.Vector3(0.21, 0.05, 0));
  named('moon', moon);

  const belt = named('asteroid_belt');
  const rock = new THREE.IcosahedronGeometry(0.018, 0);
  const rockMat = mat('#8a8178', { flatShading: true });
  for (let i = 0; i < 150; i++) {
    const a = rand() * Math.PI * 2;
    const d = 1.68 + rand() * 0.18;
    const r = new THREE.Mesh(rock, rockMat);
    r.position.set(Math.cos(a) * d, (rand() - 0.5) * 0.06, Math.sin(a) * d);
    r.scale.setScalar(0.6 + rand() * 1.2);
    belt.add(r);
  }
  group.scale.setScalar(0.85);
  const holder = new THREE.Group();
  holder.add(group);
  return holder;
});
