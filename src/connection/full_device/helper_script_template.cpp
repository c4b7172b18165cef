/*
 * Holds the PowerShell script the client renders and runs as its elevated helper. The script exits
 * at once if the stop file exists, prunes day-old markers and a trace.log over 204800 bytes, then
 * copies xray.exe, wintun.dll and tun-template.json from the source folder, checking each against
 * its expected SHA-256. Next it writes the `session` file, sets the DNS policy, adds bypass routes
 * to the servers over the default route and starts the tunnel. It then writes the heartbeat and
 * ready markers and loops until the stop file appears; teardown removes its routes and DNS rules
 * and writes the done marker.
 */
#include "connection/full_device/helper_script.hpp"

namespace velmora::full_device {

// Runs elevated and hidden, with errors silenced: only the checks below change its course. It talks
// to the client through files alone: markers in its own folder, the stop file on the client's side.
std::string_view helper_script_template() {
  // Fail writes error-<id> for read_helper_error and exits. Start-Tunnel waits at most 100 rounds
  // of 100 ms, about ten seconds, for the adapter to be Up, or stops xray and returns null. The
  // loop wakes every 500 ms but writes its heartbeat, a growing counter, only every fourth round,
  // about every two seconds. With the kill switch on, the client's exit does not end the loop. A
  // changed default route moves the bypass routes, and xray restarts only when the interface
  // changed. At teardown `session` is removed only while its first word is still this id.
  static constexpr std::string_view text = R"PS($ErrorActionPreference = 'SilentlyContinue'
$ProgressPreference = 'SilentlyContinue'
$Id = '__ID__'
$ClientPid = __PID__
$ClientStart = __PID_START__
$KillSwitch = __KILL__
$Servers = @(__SERVERS__)
$StopFile = '__STOP__'
$Src = '__SRC__'
$Expected = [ordered]@{ 'xray.exe' = '__XRAY_SHA__'; 'wintun.dll' = '__WINTUN_SHA__'; 'tun-template.json' = '__TEMPLATE_SHA__' }
$Dns4 = '__DNS4__'
$Dns6 = '__DNS6__'
$Adapter = 'velmora'
$Dir = Join-Path $env:ProgramFiles 'velmora-helper'
$Trace = Join-Path $Dir 'trace.log'

function Trace($Message) {
  $line = (Get-Date -Format 'yyyy-MM-dd HH:mm:ss.fff') + ' ' + $Id + ' ' + $Message
  Add-Content -LiteralPath $Trace -Value $line -Encoding UTF8
}
function Write-Marker($Name, $Text) {
  [System.IO.File]::WriteAllText((Join-Path $Dir $Name), $Text + "`n")
}
function Fail($Message) {
  Trace ('failed: ' + $Message)
  Write-Marker ('error-' + $Id) $Message
  exit 1
}
# The client is the process with its id that started at its start time: ids are reused.
function Client-Running {
  $p = Get-Process -Id $ClientPid
  return [bool]($p -and $p.StartTime.ToFileTimeUtc() -eq $ClientStart)
}
function Clear-DnsPolicy {
  Get-DnsClientNrptRule | Where-Object { $_.Comment -eq 'velmora' } | ForEach-Object { Remove-DnsClientNrptRule -Name $_.Name -Force }
}
function Set-DnsPolicy {
  Clear-DnsPolicy
  Add-DnsClientNrptRule -Namespace '.' -NameServers @($Dns4, $Dns6) -Comment 'velmora'
}
function Get-Default {
  Get-NetRoute -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0' | Where-Object { $_.InterfaceAlias -ne $Adapter } | Sort-Object RouteMetric | Select-Object -First 1
}
function Set-Bypass($Route) {
  foreach ($s in $Servers) {
    New-NetRoute -DestinationPrefix ($s + '/32') -InterfaceIndex $Route.InterfaceIndex -NextHop $Route.NextHop -RouteMetric 1 -PolicyStore ActiveStore | Out-Null
  }
}
function Clear-Bypass {
  foreach ($s in $Servers) { Remove-NetRoute -DestinationPrefix ($s + '/32') -Confirm:$false }
}
function Last-Lines($Name) {
  $path = Join-Path $Dir $Name
  if (Test-Path -LiteralPath $path) { return @(Get-Content -LiteralPath $path -Tail 2) }
  return @()
}
function Start-Tunnel($Route) {
  $alias = $Route.InterfaceAlias.Replace('\', '\\').Replace('"', '\"')
  $config = Join-Path $Dir 'tun.json'
  $text = [System.IO.File]::ReadAllText((Join-Path $Dir 'tun-template.json')).Replace('__IFACE__', $alias)
  [System.IO.File]::WriteAllText($config, $text)
  $xray = Start-Process -FilePath (Join-Path $Dir 'xray.exe') -ArgumentList 'run', '-config', ('"' + $config + '"') -WorkingDirectory $Dir -WindowStyle Hidden -RedirectStandardOutput (Join-Path $Dir 'xray.log') -RedirectStandardError (Join-Path $Dir 'xray.err') -PassThru
  if (-not $xray) { return $null }
  $up = $false
  for ($i = 0; $i -lt 100; $i++) {
    if ($xray.HasExited) { break }
    if (Get-NetAdapter -Name $Adapter | Where-Object { $_.Status -eq 'Up' }) { $up = $true; break }
    Start-Sleep -Milliseconds 100
  }
  if (-not $up) { Stop-Process -Id $xray.Id -Force; return $null }
  $index = (Get-NetAdapter -Name $Adapter).ifIndex
  New-NetIPAddress -InterfaceIndex $index -IPAddress '10.17.0.2' -PrefixLength 24 -PolicyStore ActiveStore | Out-Null
  Set-NetIPInterface -InterfaceIndex $index -InterfaceMetric 1
  Set-DnsClientServerAddress -InterfaceIndex $index -ServerAddresses @($Dns4, $Dns6)
  foreach ($p in '0.0.0.0/1', '128.0.0.0/1') { New-NetRoute -DestinationPrefix $p -InterfaceIndex $index -NextHop '0.0.0.0' -RouteMetric 1 -PolicyStore ActiveStore | Out-Null }
  foreach ($p in '::/1', '8000::/1') { New-NetRoute -DestinationPrefix $p -InterfaceIndex $index -NextHop '::' -RouteMetric 1 -PolicyStore ActiveStore | Out-Null }
  # The network's own resolvers (often the router, which the /1 routes miss) answer through the tunnel.
  foreach ($d in (Get-DnsClientServerAddress -InterfaceIndex $Route.InterfaceIndex).ServerAddresses) {
    if ($d -match '^\d{1,3}(\.\d{1,3}){3}$') { New-NetRoute -DestinationPrefix ($d + '/32') -InterfaceIndex $index -NextHop '0.0.0.0' -RouteMetric 1 -PolicyStore ActiveStore | Out-Null }
    elseif (-not $d.StartsWith('fe80')) { New-NetRoute -DestinationPrefix ($d + '/128') -InterfaceIndex $index -NextHop '::' -RouteMetric 1 -PolicyStore ActiveStore | Out-Null }
  }
  Clear-DnsClientCache
  return $xray
}
function Remove-TunnelRoutes {
  $index = (Get-NetAdapter -Name $Adapter).ifIndex
  if ($index) { foreach ($p in '0.0.0.0/1', '128.0.0.0/1', '::/1', '8000::/1') { Remove-NetRoute -DestinationPrefix $p -InterfaceIndex $index -Confirm:$false } }
}

if (Test-Path -LiteralPath $StopFile) { exit 0 }
New-Item -ItemType Directory -Path $Dir -Force | Out-Null
$t = Get-Item -LiteralPath $Trace
if ($t -and $t.Length -gt 204800) { Remove-Item -LiteralPath $Trace -Force }
$old = (Get-Date).AddDays(-1)
Get-ChildItem -LiteralPath $Dir -File | Where-Object { $_.Name -match '^(ready|done|error|heartbeat)-' -and $_.LastWriteTime -lt $old } | Remove-Item -Force
Trace ('session started (kill switch: ' + $KillSwitch + ')')

# Nothing is run or read from the copies before all three match: the source folder is the user's.
foreach ($name in $Expected.Keys) {
  $copy = Join-Path $Dir $name
  Remove-Item -LiteralPath $copy -Force
  Copy-Item -LiteralPath (Join-Path $Src $name) -Destination $copy -Force
  $hash = (Get-FileHash -LiteralPath $copy -Algorithm SHA256).Hash
  if (-not $hash -or $hash -ne $Expected[$name]) {
    Remove-Item -LiteralPath $copy -Force
    Fail ($name + ' failed its integrity check')
  }
}
Write-Marker 'session' ($Id + ' ' + $(if ($KillSwitch) { '1' } else { '0' }))

Set-DnsPolicy
$route = Get-Default
if (-not $route) { Clear-DnsPolicy; Fail 'no network connection found' }
Set-Bypass $route
$xray = Start-Tunnel $route
if (-not $xray) {
  Clear-Bypass
  Clear-DnsPolicy
  $lines = @(Last-Lines 'xray.log') + @(Last-Lines 'xray.err')
  Fail ('the tunnel adapter did not come up. ' + ($lines -join ' '))
}
Write-Marker ('heartbeat-' + $Id) '0'
Write-Marker ('ready-' + $Id) 'ok'
Trace 'routes set, ready'

$n = 0
while (-not (Test-Path -LiteralPath $StopFile)) {
  if (-not $KillSwitch -and -not (Client-Running)) { Trace 'app exited'; break }
  Start-Sleep -Milliseconds 500
  $n++
  if ($n % 4 -ne 0) { continue }
  Write-Marker ('heartbeat-' + $Id) ([string]$n)
  $now = Get-Default
  if ($now -and ($now.InterfaceIndex -ne $route.InterfaceIndex -or $now.NextHop -ne $route.NextHop)) {
    Trace ('network changed to ' + $now.InterfaceAlias)
    Clear-Bypass
    Set-Bypass $now
    if ($now.InterfaceIndex -ne $route.InterfaceIndex -and $xray -and -not $xray.HasExited) {
      Stop-Process -Id $xray.Id -Force
      Start-Sleep -Milliseconds 500
      $xray = $null
    }
    $route = $now
  }
  if (-not $xray -or $xray.HasExited) {
    Trace 'tunnel not running; starting it'
    $xray = Start-Tunnel $route
    if (-not $xray) { Trace 'tunnel start failed; will retry' }
  }
}

Trace ('stopping: stop requested=' + (Test-Path -LiteralPath $StopFile) + ', app running=' + (Client-Running))
if ($xray -and -not $xray.HasExited) { Stop-Process -Id $xray.Id -Force }
Clear-Bypass
Remove-TunnelRoutes
Clear-DnsPolicy
Clear-DnsClientCache
# A helper started after this one was told to stop has written its own session there.
$named = Get-Content -LiteralPath (Join-Path $Dir 'session') -Raw
if ($named -and (-split $named)[0] -ceq $Id) { Remove-Item -LiteralPath (Join-Path $Dir 'session') -Force }
Remove-Item -LiteralPath (Join-Path $Dir ('heartbeat-' + $Id)) -Force
Write-Marker ('done-' + $Id) 'ok'
Trace 'torn down'
)PS";
  // The view points into static storage, so callers may keep it for the life of the program. The
  // "__IFACE__" in the text survives rendering, since no entry of render_helper_script's table
  // matches it, and the script itself fills it into tun-template.json with the escaped interface
  // alias.
  return text;
}

}  // namespace velmora::full_device
